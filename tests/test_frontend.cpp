// The shared C++ layer: FrameMatrix ownership, and the pipelines against
// the C calls they stand for, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frontend/level.h"
#include "frontend/parameter_set.h"
#include "frontend/transform.h"
#include "kalvo/kalvo.h"
#include "support/signals.h"

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::F0Method;
using kalvo_frontend::FrameMatrix;
using kalvo_frontend::ParameterSet;
using kalvo_frontend::Voicing;

bool SameBits(const double *a, const double *b, size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Every row pointer lies on the matrix's own block.
void ExpectLinked(const FrameMatrix &m) {
  for (int i = 0; i < m.rows(); ++i) EXPECT_EQ(m.Rows()[i], m.data() + i * m.width());
}

TEST(FrameMatrix, CopiesAndMovesKeepTheirOwnRows) {
  FrameMatrix a(3, 4);
  a.Row(1)[2] = 7.0;
  FrameMatrix b = a;
  b.Row(1)[2] = 8.0;
  EXPECT_EQ(a.Row(1)[2], 7.0);
  ExpectLinked(a);
  ExpectLinked(b);
  FrameMatrix c;
  c = b;
  ExpectLinked(c);
  const double *block = c.data();
  FrameMatrix d = std::move(c);
  EXPECT_EQ(d.data(), block);
  EXPECT_EQ(d.Rows()[2][1], 0.0);
  ExpectLinked(d);
  a = std::move(d);
  EXPECT_EQ(a.Row(1)[2], 8.0);
  ExpectLinked(a);
}

// Analyze and Synthesize are the documented C sequence, nothing more.
TEST(Frontend, PipelineEqualsTheCCallsBitForBit) {
  const int fs = 16000;
  kalvo_test::Contour c = kalvo_test::GlideContour(120.0, 160.0, fs, 0.3);
  std::vector<double> x = kalvo_test::PulseTrain(c, fs, kalvo_test::DefaultFormants(), 0.5);
  const int x_length = static_cast<int>(x.size());
  for (F0Method method : {F0Method::kHarvest, F0Method::kDio})
  for (Voicing voicing : {Voicing::kRefined, Voicing::kEstimator}) {
    SCOPED_TRACE(method == F0Method::kDio ? "dio" : "harvest");
    SCOPED_TRACE(voicing == Voicing::kRefined ? "refined" : "estimator");
    AnalysisSettings settings;
    settings.method = method;
    settings.voicing = voicing;
    settings.f0_floor = 60.0;
    ParameterSet p;
    kalvo_frontend::Analyze(x.data(), x_length, fs, settings, &p);

    const int n = GetSamplesForDIO(fs, x_length, 5.0);
    ASSERT_EQ(p.f0_length(), n);
    std::vector<double> t(n), f0(n);
    if (method == F0Method::kDio) {
      DioOption o;
      InitializeDioOption(&o);
      o.f0_floor = 60.0;
      std::vector<double> raw(n);
      Dio(x.data(), x_length, fs, &o, t.data(), raw.data());
      StoneMask(x.data(), x_length, fs, t.data(), raw.data(), n, f0.data());
    } else {
      HarvestOption o;
      InitializeHarvestOption(&o);
      o.f0_floor = 60.0;
      Harvest(x.data(), x_length, fs, &o, t.data(), f0.data());
    }
    if (voicing == Voicing::kRefined) {
      // A 60..800 Hz search lies within the refinement's default range.
      VoicingOption o;
      InitializeVoicingOption(&o);
      RefineVoicing(x.data(), x_length, fs, t.data(), f0.data(), n, &o, f0.data());
    }
    EXPECT_TRUE(SameBits(p.f0.data(), f0.data(), n));
    EXPECT_TRUE(SameBits(p.temporal_positions.data(), t.data(), n));
    CheapTrickOption ct;
    InitializeCheapTrickOption(fs, &ct);
    ct.f0_floor = 60.0;
    ct.fft_size = GetFFTSizeForCheapTrick(fs, &ct);
    ASSERT_EQ(p.fft_size, ct.fft_size);
    FrameMatrix sp(n, ct.fft_size / 2 + 1), ap(n, ct.fft_size / 2 + 1);
    CheapTrick(x.data(), x_length, fs, t.data(), f0.data(), n, &ct, sp.Rows());
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), x_length, fs, t.data(), f0.data(), n, ct.fft_size, &d4c, ap.Rows());
    EXPECT_TRUE(SameBits(p.spectrogram.data(), sp.data(), sp.rows() * sp.width()));
    EXPECT_TRUE(SameBits(p.aperiodicity.data(), ap.data(), ap.rows() * ap.width()));

    std::vector<double> y, streamed;
    kalvo_frontend::Synthesize(p, &y);
    ASSERT_EQ(static_cast<int>(y.size()), GetSynthesisLength(n, 5.0, fs));
    std::vector<double> direct(y.size());
    Synthesis(f0.data(), n, sp.Rows(), ap.Rows(), ct.fft_size, 5.0, fs,
              static_cast<int>(direct.size()), direct.data());
    EXPECT_TRUE(SameBits(y.data(), direct.data(), y.size()));
    // Streaming delivers exactly the batch length, whatever the block.
    ASSERT_TRUE(kalvo_frontend::SynthesizeStreaming(p, 100, [&](const double *b, int k) {
      streamed.insert(streamed.end(), b, b + k);
      return true;
    }));
    EXPECT_EQ(streamed.size(), y.size());
  }
}

TEST(Frontend, TransformIdentityAndSpeedGrid) {
  ParameterSet p;
  p.fs = 16000;
  p.frame_period = 5.0;
  p.fft_size = 8;
  p.Allocate(9);
  for (int i = 0; i < 9; ++i) {
    p.f0[i] = i % 4 == 3 ? 0.0 : 100.0 + i;
    p.temporal_positions[i] = i * 0.005;
    for (int k = 0; k < 5; ++k) p.spectrogram.Row(i)[k] = 1.0 + i + 0.1 * k;
  }
  ParameterSet same = p;
  kalvo_frontend::Transform({}, &same);
  EXPECT_TRUE(SameBits(same.f0.data(), p.f0.data(), 9));
  EXPECT_TRUE(SameBits(same.spectrogram.data(), p.spectrogram.data(), 45));

  ParameterSet fast = p;
  kalvo_frontend::TransformSettings s;
  s.speed = 2.0;
  kalvo_frontend::Transform(s, &fast);
  ASSERT_EQ(fast.f0_length(), 5);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(fast.f0[j], p.f0[2 * j]) << j;
    EXPECT_TRUE(SameBits(fast.spectrogram.Row(j), p.spectrogram.Row(2 * j), 5)) << j;
  }
  ExpectLinked(fast.spectrogram);
}

// Known truth: a sine of amplitude a has the level 20 log10(a / sqrt 2),
// however long the pauses and the noise floor 70 dB below it.
TEST(Level, ActiveLevelCountsTheSpeechOnly) {
  const int fs = 16000;
  struct Case {
    double pause_seconds, floor_db, amplitude;
  } cases[] = {{0.0, 0.0, 0.3}, {3.0, -70.0, 0.3}, {1.0, -200.0, 1e-6}, {0.5, -70.0, 2.0}};
  for (const Case &c : cases) {
    std::vector<double> x = kalvo_test::Sine(220.0, fs, 1.0, c.amplitude);
    std::vector<double> pause =
        kalvo_test::WhiteNoise(static_cast<size_t>(c.pause_seconds * fs),
                               c.amplitude * std::pow(10.0, c.floor_db / 20.0), 7);
    x.insert(x.begin(), pause.begin(), pause.end());
    x.insert(x.end(), pause.begin(), pause.end());
    EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(x.data(), x.size(), fs),
                20.0 * std::log10(c.amplitude / std::sqrt(2.0)), 0.01)
        << c.pause_seconds << " s of pause at " << c.floor_db << " dB";
  }
  const std::vector<double> silence(1000, 0.0);
  EXPECT_EQ(kalvo_frontend::ActiveLevelDbfs(silence.data(), silence.size(), fs),
            -std::numeric_limits<double>::infinity());
  const double three[] = {0.5, -0.5, 0.5};  // shorter than a frame
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(three, 3, fs), 20.0 * std::log10(0.5), 1e-12);
}

TEST(Level, KeepTakesTheReferenceLevelWithinTheCeiling) {
  using kalvo_frontend::ApplyLevel;
  using kalvo_frontend::LevelRequest;
  const int fs = 16000;
  const std::vector<double> reference = kalvo_test::Sine(220.0, fs, 0.5, 0.3);
  LevelRequest keep;
  keep.keep = true;
  // Twice as loud, same shape: brought back to the reference.
  std::vector<double> y = kalvo_test::Sine(220.0, fs, 0.5, 0.6);
  kalvo_frontend::LevelOutcome o =
      ApplyLevel(keep, reference.data(), reference.size(), fs, y.data(), y.size());
  EXPECT_NEAR(o.gain_db, -20.0 * std::log10(2.0), 1e-9);
  EXPECT_FALSE(o.peak_limited);
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(y.data(), y.size(), fs), o.reference_dbfs, 1e-9);

  // A peaky output (pulses) at the reference's level would pass full scale:
  // one gain lowers all of it to the ceiling, nothing is clipped.
  y.assign(reference.size(), 0.0);
  for (size_t i = 0; i < y.size(); i += 160) y[i] = 1.0;
  o = ApplyLevel(keep, reference.data(), reference.size(), fs, y.data(), y.size());
  EXPECT_TRUE(o.peak_limited);
  const kalvo_frontend::ClipStats clip = kalvo_frontend::MeasureClipping(y.data(), y.size());
  EXPECT_EQ(clip.clipped, 0);
  EXPECT_NEAR(kalvo_frontend::PeakDbfs(clip.peak), kalvo_frontend::kPeakCeilingDbfs, 1e-9);
  EXPECT_NEAR(kalvo_frontend::ActiveLevelDbfs(y.data(), y.size(), fs) + o.kept_shortfall_db,
              o.reference_dbfs, 1e-9);

  // A silent reference leaves a silent output, with or without normalisation.
  const std::vector<double> silence(reference.size(), 0.0);
  LevelRequest normalize;
  normalize.normalize = true;
  for (const LevelRequest &r : {keep, normalize}) {
    y = kalvo_test::WhiteNoise(silence.size(), 1e-7, 3);
    o = ApplyLevel(r, silence.data(), silence.size(), fs, y.data(), y.size());
    EXPECT_TRUE(o.silenced);
    EXPECT_EQ(kalvo_frontend::MeasureClipping(y.data(), y.size()).peak, 0.0);
  }
  // Without a reference normalisation stops at the gain cap.
  y = kalvo_test::WhiteNoise(silence.size(), 1e-7, 3);
  const double before = kalvo_frontend::MeasureClipping(y.data(), y.size()).peak;
  o = ApplyLevel(normalize, nullptr, 0, fs, y.data(), y.size());
  EXPECT_TRUE(o.capped);
  EXPECT_EQ(o.gain_db, kalvo_frontend::kMaxGainDb);
  EXPECT_NEAR(kalvo_frontend::MeasureClipping(y.data(), y.size()).peak, before * 1000.0,
              before * 1e-9);
}

}  // namespace
