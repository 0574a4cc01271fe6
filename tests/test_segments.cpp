// SPDX-License-Identifier: BSD-3-Clause
// F0 in overlapping pieces (frontend/segments.h) against the whole-input
// estimate on a signal with two pauses near the nominal cuts.
#include <gtest/gtest.h>
#include <kalvo/kalvo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/segments.h"
#include "support/signals.h"

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::F0Method;
using kalvo_frontend::ParameterSet;

constexpr int kFs = 16000;
constexpr double kSeconds = 10.5;
constexpr double kSegment = 4.0;  // nominal cuts at 4 and 8 s
// A pause of digital silence before the first nominal cut and one of quiet
// noise after the second; the voice runs on elsewhere.
constexpr double kPause1[2] = {3.3, 3.6};
constexpr double kPause2[2] = {8.1, 8.4};

struct Fixture {
  kalvo_test::Contour truth;
  std::vector<double> x;
};

const Fixture &Signal() {
  static const Fixture fixture = [] {
    Fixture f;
    f.truth = kalvo_test::VibratoContour(130.0, 20.0, 0.4, kFs, kSeconds);
    kalvo_test::Silence(&f.truth, kFs, 0.0, 0.1);
    kalvo_test::Silence(&f.truth, kFs, kPause1[0], kPause1[1]);
    kalvo_test::Silence(&f.truth, kFs, kPause2[0], kPause2[1]);
    f.x = kalvo_test::PulseTrain(f.truth, kFs, kalvo_test::DefaultFormants(), 0.6);
    const std::vector<double> hiss = kalvo_test::WhiteNoise(f.x.size(), 1e-3, 7);
    for (size_t i = static_cast<size_t>(kPause2[0] * kFs); i < kPause2[1] * kFs; ++i)
      f.x[i] = hiss[i];
    return f;
  }();
  return fixture;
}

AnalysisSettings Settings(F0Method method, double segment) {
  AnalysisSettings s;
  s.method = method;
  s.segment = segment;
  return s;
}

ParameterSet F0Of(const AnalysisSettings &settings) {
  const Fixture &f = Signal();
  ParameterSet p;
  kalvo_frontend::EstimateF0(f.x.data(), static_cast<int>(f.x.size()), kFs,
                             kalvo_frontend::Resolve(settings), &p);
  return p;
}

bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Segments, CutsFallInTheMiddleOfThePausesAndPiecesTileTheGrid) {
  const Fixture &f = Signal();
  const kalvo_frontend::ResolvedSettings s =
      kalvo_frontend::Resolve(Settings(F0Method::kHarvest, kSegment));
  const int n = static_cast<int>(f.x.size());
  const std::vector<int> cuts = kalvo_frontend::FindSegmentCuts(f.x.data(), n, kFs, s, kSegment);
  ASSERT_EQ(cuts.size(), 2u);
  const double *pauses[2] = {kPause1, kPause2};
  for (int i = 0; i < 2; ++i) {
    const double t = cuts[i] * 0.005;
    EXPECT_NEAR(t, 0.5 * (pauses[i][0] + pauses[i][1]), 0.06) << "cut " << i;
  }
  const int f0_length = GetSamplesForHarvest(kFs, n, 5.0);
  const std::vector<kalvo_frontend::Segment> pieces =
      kalvo_frontend::MakeSegments(cuts, n, kFs, s, f0_length);
  ASSERT_EQ(pieces.size(), 3u);
  int next = 0;
  for (const kalvo_frontend::Segment &piece : pieces) {
    EXPECT_EQ(piece.first_frame, next);
    next = piece.end_frame;
    // The piece's frame 0 is a whole-grid frame on a whole sample.
    EXPECT_EQ(piece.start, piece.start_frame * 80);
    EXPECT_LE(piece.start, std::max(0, piece.first_frame * 80 - kFs / 2));
    EXPECT_GE(piece.end, std::min(n, piece.end_frame * 80 + kFs / 2));
  }
  EXPECT_EQ(next, f0_length);
}

// What holds between the stitched and the whole-input contour: the same
// frame count and times to the bit, the same voicing on every frame, F0 to
// rounding for DIO (its stages are frame-local away from the edges), and for
// Harvest close values (its FFT of the whole working signal and its
// contour stages see other lengths), both on the truth.
class StitchedF0 : public ::testing::TestWithParam<F0Method> {};

TEST_P(StitchedF0, MatchesTheWholeInputAwayFromTheCuts) {
  const kalvo_frontend::ThreadPool pool(4);
  AnalysisSettings whole_settings = Settings(GetParam(), 0.0);
  whole_settings.pool = pool.get();
  AnalysisSettings pieces_settings = Settings(GetParam(), kSegment);
  pieces_settings.pool = pool.get();
  const ParameterSet whole = F0Of(whole_settings);
  const ParameterSet pieces = F0Of(pieces_settings);
  ASSERT_EQ(pieces.f0_length(), whole.f0_length());
  EXPECT_TRUE(SameBits(pieces.temporal_positions, whole.temporal_positions));
  EXPECT_EQ(pieces.input_length, whole.input_length);
  const double tolerance = GetParam() == F0Method::kDio ? 1e-9 : 1e-2;
  const Fixture &f = Signal();
  int differing = 0;
  for (int i = 0; i < whole.f0_length(); ++i) {
    const double a = whole.f0[i], b = pieces.f0[i];
    EXPECT_EQ(a > 0.0, b > 0.0) << "frame " << i;
    if (a > 0.0 && b > 0.0) {
      EXPECT_LE(std::fabs(a - b), tolerance * a) << "frame " << i;
    }
    if (a != b) ++differing;
    const double t = whole.temporal_positions[i];
    if (kalvo_test::SafelyVoiced(f.truth, kFs, t, 0.05)) {
      EXPECT_NEAR(b, kalvo_test::ContourAt(f.truth, kFs, t), 0.03 * b) << "frame " << i;
    }
  }
  // Pieces and whole input are separate estimates, not one copied.
  EXPECT_GT(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Estimators, StitchedF0,
                         ::testing::Values(F0Method::kHarvest, F0Method::kDio),
                         [](const ::testing::TestParamInfo<F0Method> &info) {
                           return info.param == F0Method::kDio ? "Dio" : "Harvest";
                         });

TEST(Segments, NoSegmentOrOnePieceGivesTheWholeInputBytes) {
  const ParameterSet whole = F0Of(Settings(F0Method::kDio, 0.0));
  for (double segment : {8.0, 100.0}) {  // 10.5 s is under 1.5 pieces of either
    const ParameterSet one = F0Of(Settings(F0Method::kDio, segment));
    EXPECT_TRUE(SameBits(one.f0, whole.f0)) << segment;
    EXPECT_TRUE(SameBits(one.temporal_positions, whole.temporal_positions)) << segment;
  }
}

// Piece starts must fall on the frame grid, on whole samples and (Harvest)
// on whole milliseconds and its decimation; some periods never do within a
// second.
TEST(Segments, FramePeriodsOffTheSampleGridAreRefused) {
  struct Case {
    F0Method method;
    int fs;
    double frame_period;
    int step;  // frames; 0 = refused
  };
  const Case cases[] = {
      {F0Method::kHarvest, 16000, 5.0, 1},   {F0Method::kHarvest, 44100, 5.0, 4},
      {F0Method::kDio, 44100, 5.0, 2},       {F0Method::kHarvest, 44100, 0.7, 200},
      {F0Method::kHarvest, 44100, 0.51, 0},  {F0Method::kDio, 44100, 0.51, 1000},
  };
  for (const Case &c : cases) {
    AnalysisSettings s = Settings(c.method, kSegment);
    s.frame_period = c.frame_period;
    EXPECT_EQ(kalvo_frontend::SegmentStepFrames(kalvo_frontend::Resolve(s), c.fs), c.step)
        << c.fs << " Hz, " << c.frame_period << " ms";
    const std::string error = kalvo_frontend::SegmentError(kalvo_frontend::Resolve(s), c.fs);
    EXPECT_EQ(error.empty(), c.step > 0) << error;
    if (c.step == 0) {
      EXPECT_NE(error.find("0.51 ms"), std::string::npos) << error;
    }
  }
}

}  // namespace
