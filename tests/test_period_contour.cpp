// SPDX-License-Identifier: BSD-3-Clause
// The period-by-period contour (frontend/period_contour.h) on pulse trains
// with known, jittered periods, and the identity resynthesis it feeds.
#include <gtest/gtest.h>
#include <kalvo/kalvo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frontend/parameter_set.h"
#include "frontend/period_contour.h"
#include "frontend/transform.h"
#include "support/signals.h"

namespace {

using kalvo_frontend::AnalysisSettings;
using kalvo_frontend::Contour;
using kalvo_frontend::ParameterSet;
using kalvo_frontend::Periodicity;
using kalvo_frontend::Voicing;

constexpr int kFs = 16000;
constexpr double kSeconds = 1.6;

// A glide from f_start to f_end with a vibrato of `depth` (relative) at
// `rate` Hz, whose every period is scaled by its own draw of
// 1 + jitter * N(0, 1); silent for the first and last 0.1 s.
kalvo_test::Contour JitteredGlide(double f_start, double f_end, double depth, double rate,
                                  double jitter, uint64_t seed) {
  kalvo_test::TestRng rng(seed);
  kalvo_test::Contour c(static_cast<size_t>(kSeconds * kFs), 0.0);
  const size_t first = static_cast<size_t>(0.1 * kFs), last = c.size() - first;
  double phase = 1.0, scale = 1.0;
  for (size_t i = first; i < last; ++i) {
    if (phase >= 1.0) {
      phase -= 1.0;
      scale = 1.0 + jitter * rng.Normal();
    }
    const double u = static_cast<double>(i - first) / (last - first);
    const double vibrato =
        1.0 + depth * std::sin(kalvo_test::kTwoPi * rate * static_cast<double>(i) / kFs);
    c[i] = (f_start + (f_end - f_start) * u) * vibrato * scale;
    phase += c[i] / kFs;
  }
  return c;
}

double Cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The pulse instants of kalvo_test::PulseTrain for this contour, in samples.
std::vector<double> PulseSamples(const kalvo_test::Contour &c) {
  std::vector<double> pulses;
  double phase = 1.0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] <= 0.0) {
      phase = 1.0;
      continue;
    }
    if (phase >= 1.0) {
      pulses.push_back(static_cast<double>(i));
      phase -= 1.0;
    }
    phase += c[i] / kFs;
  }
  return pulses;
}

// Mean rate of the pulses within two periods of t: what a period measure
// over that span should find.
double LocalRate(const std::vector<double> &pulses, double t, double f0) {
  const double lo = (t - 2.0 / f0) * kFs, hi = (t + 2.0 / f0) * kFs;
  auto a = std::lower_bound(pulses.begin(), pulses.end(), lo);
  auto b = std::upper_bound(pulses.begin(), pulses.end(), hi);
  if (b - a < 3) return 0.0;
  return kFs * static_cast<double>(b - a - 1) / (*(b - 1) - *a);
}

struct Case {
  double f_start, f_end, depth, rate, jitter;
};

// From an estimate 40 cents off, the measured contour lands on the local
// pulse rate, for low and high voices, steady and jittered.
TEST(PeriodContour, FindsTheLocalPulseRate) {
  for (const Case &k : {Case{95.0, 130.0, 0.0, 0.0, 0.0}, Case{95.0, 130.0, 0.0, 0.0, 0.01},
                        Case{210.0, 260.0, 0.0, 0.0, 0.0}, Case{210.0, 260.0, 0.0, 0.0, 0.01}}) {
    SCOPED_TRACE(testing::Message() << k.f_start << "-" << k.f_end << " Hz, jitter " << k.jitter);
    const kalvo_test::Contour truth = JitteredGlide(k.f_start, k.f_end, k.depth, k.rate, k.jitter, 3);
    const std::vector<double> x =
        kalvo_test::PulseTrain(truth, kFs, kalvo_test::DefaultFormants());
    const std::vector<double> pulses = PulseSamples(truth);
    std::vector<double> t, f0;
    for (double u = 0.0; u < kSeconds; u += 0.005) {
      const double f = kalvo_test::SafelyVoiced(truth, kFs, u, 0.03)
                           ? kalvo_test::ContourAt(truth, kFs, u) * std::pow(2.0, 40.0 / 1200.0)
                           : 0.0;
      t.push_back(u);
      f0.push_back(f);
    }
    std::vector<double> refined(f0.size());
    kalvo_frontend::MeasurePeriodContour(x.data(), static_cast<int>(x.size()), kFs, t.data(),
                                         f0.data(), static_cast<int>(f0.size()), refined.data());
    std::vector<double> errors;
    for (size_t i = 0; i < f0.size(); ++i) {
      if (f0[i] == 0.0) {
        EXPECT_EQ(refined[i], 0.0);
        continue;
      }
      const double rate = LocalRate(pulses, t[i], f0[i]);
      if (rate > 0.0) errors.push_back(std::fabs(Cents(refined[i], rate)));
    }
    ASSERT_GT(errors.size(), 150u);
    EXPECT_LT(Median(errors), 3.0);
  }
}

// Where no period is found the estimate stands: noise, spans past the
// signal's ends; and the contour may be refined in place.
TEST(PeriodContour, KeepsTheEstimateWithoutAPeriod) {
  const std::vector<double> noise = kalvo_test::WhiteNoise(kFs, 0.1, 5);
  const double t[3] = {0.001, 0.5, 0.999};
  double f0[3] = {120.0, 120.0, 120.0};
  kalvo_frontend::MeasurePeriodContour(noise.data(), kFs, kFs, t, f0, 3, f0);
  for (double f : f0) EXPECT_EQ(f, 120.0);

  const kalvo_test::Contour steady = kalvo_test::ConstantContour(150.0, kFs, 1.0);
  const std::vector<double> x =
      kalvo_test::PulseTrain(steady, kFs, kalvo_test::DefaultFormants());
  double g[3] = {140.0, 140.0, 0.0};
  kalvo_frontend::MeasurePeriodContour(x.data(), kFs, kFs, t, g, 3, g);
  EXPECT_EQ(g[0], 140.0);  // the spans start before the signal
  EXPECT_NEAR(g[1], 150.0, 0.3);
  EXPECT_EQ(g[2], 0.0);
}

// A plain reference measure over a 40 ms Hann-windowed stretch centred at
// t: the lag, within 15 % of the period of f0, of the highest
// autocorrelation divided by the window's own; sub-sample by a parabola
// through the peak. Gives the F0 in Hz and, in *periodicity, the peak's
// height relative to the zero lag (1 for a strictly periodic signal).
double AutocorrelationF0(const std::vector<double> &x, double t, double f0,
                         double *periodicity = nullptr) {
  const int half = static_cast<int>(0.02 * kFs), centre = static_cast<int>(std::lround(t * kFs));
  std::vector<double> w(2 * half + 1), s(2 * half + 1);
  for (int k = -half; k <= half; ++k) {
    w[k + half] = 0.5 + 0.5 * std::cos(0.5 * kalvo_test::kTwoPi * k / (half + 1));
    const int i = centre + k;
    s[k + half] = i >= 0 && i < static_cast<int>(x.size()) ? x[i] * w[k + half] : 0.0;
  }
  auto r = [&](int lag) {
    double xs = 0.0, ws = 0.0;
    for (int k = 0; k + lag < static_cast<int>(s.size()); ++k) {
      xs += s[k] * s[k + lag];
      ws += w[k] * w[k + lag];
    }
    return xs / ws;
  };
  const int lo = static_cast<int>(0.85 * kFs / f0), hi = static_cast<int>(1.15 * kFs / f0) + 1;
  int best = lo + 1;
  for (int lag = lo + 1; lag < hi; ++lag)
    if (r(lag) > r(best)) best = lag;
  const double a = r(best - 1), b = r(best), c = r(best + 1);
  if (periodicity) *periodicity = b / r(0);
  const double curvature = a - 2.0 * b + c;
  return kFs / (best + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0));
}

// The reference F0 of the identity resynthesis against that of the input,
// in cents, over frames safely inside the voiced run: median and 90th
// percentile.
void ResynthesisError(const std::vector<double> &x, const kalvo_test::Contour &truth,
                      Contour contour, double *median, double *p90) {
  AnalysisSettings settings;
  settings.contour = contour;
  ParameterSet p;
  kalvo_frontend::Analyze(x.data(), static_cast<int>(x.size()), kFs, kalvo_frontend::Resolve(settings),
                            &p);
  std::vector<double> y;
  kalvo_frontend::Synthesize(p, static_cast<int>(x.size()), &y);
  std::vector<double> errors;
  for (double t = 0.0; t < kSeconds; t += 0.01) {
    if (!kalvo_test::SafelyVoiced(truth, kFs, t, 0.04)) continue;
    const double f = kalvo_test::ContourAt(truth, kFs, t);
    errors.push_back(std::fabs(Cents(AutocorrelationF0(y, t, f), AutocorrelationF0(x, t, f))));
  }
  std::sort(errors.begin(), errors.end());
  ASSERT_GT(errors.size(), 100u);
  *median = errors[errors.size() / 2];
  *p90 = errors[errors.size() * 9 / 10];
}

// Identity resynthesis of jittered pulses under a vibrato keeps their F0
// within a few cents, following either contour.
TEST(PeriodContour, ResynthesisKeepsTheInputF0) {
  for (const Case &k : {Case{95.0, 130.0, 0.06, 4.0, 0.01}, Case{210.0, 260.0, 0.06, 4.0, 0.01}}) {
    SCOPED_TRACE(testing::Message() << k.f_start << "-" << k.f_end << " Hz");
    const kalvo_test::Contour truth = JitteredGlide(k.f_start, k.f_end, k.depth, k.rate, k.jitter, 11);
    const std::vector<double> x =
        kalvo_test::PulseTrain(truth, kFs, kalvo_test::DefaultFormants());
    for (Contour contour : {Contour::kPeriods, Contour::kEstimator}) {
      double median = 0.0, p90 = 0.0;
      ResynthesisError(x, truth, contour, &median, &p90);
      EXPECT_LT(median, 5.0);
      EXPECT_LT(p90, 20.0);
    }
  }
}

// Pulses at a steady 120 Hz through a first formant that sweeps
// 300 to 800 Hz and back twice a second and a second one moving against it:
// a vowel sequence whose waveform changes from period to period.
std::vector<double> MovingVowel(const kalvo_test::Contour &truth) {
  std::vector<double> x = kalvo_test::PulseTrain(truth, kFs, {});
  double y[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  for (size_t i = 0; i < x.size(); ++i) {
    const double sweep = 0.5 - 0.5 * std::cos(kalvo_test::kTwoPi * 2.0 * i / kFs);
    const kalvo_test::Resonator formants[2] = {{300.0 + 500.0 * sweep, 90.0},
                                               {2200.0 - 1200.0 * sweep, 120.0}};
    double v = x[i];
    for (int k = 0; k < 2; ++k) {
      double a1, a2, g;
      kalvo_test::ResonatorCoefficients(formants[k], kFs, &a1, &a2, &g);
      const double out = g * v + a1 * y[k][0] + a2 * y[k][1];
      y[k][1] = y[k][0];
      y[k][0] = out;
      v = out;
    }
    x[i] = v;
  }
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  for (double &v : x) v *= 0.5 / peak;
  return x;
}

// Median |cents| between the reference F0 of y and of x, frames safely inside
// the voiced run.
double MedianReferenceError(const std::vector<double> &x, const std::vector<double> &y,
                            const kalvo_test::Contour &truth) {
  std::vector<double> errors;
  for (double t = 0.0; t < kSeconds; t += 0.01) {
    if (!kalvo_test::SafelyVoiced(truth, kFs, t, 0.04)) continue;
    const double f = kalvo_test::ContourAt(truth, kFs, t);
    errors.push_back(std::fabs(Cents(AutocorrelationF0(y, t, f), AutocorrelationF0(x, t, f))));
  }
  return Median(errors);
}

// The analysis Analyze makes with these settings, short of matching the
// contour to its synthesis: the measured contour with its rows.
ParameterSet MeasuredSet(const std::vector<double> &x, const AnalysisSettings &given) {
  const int x_length = static_cast<int>(x.size());
  const kalvo_frontend::ResolvedSettings settings = kalvo_frontend::Resolve(given);
  ParameterSet p;
  kalvo_frontend::PreparedAnalysis prepared;
  kalvo_frontend::PrepareAnalysis(x.data(), x_length, kFs, settings, &p, &prepared);
  kalvo_frontend::AnalyzeFrames(x.data(), x_length, settings, p, prepared, 0, p.f0_length(),
                                &p.spectrogram, &p.aperiodicity);
  return p;
}

// MatchSynthesizedContour on p's contour, in place.
void Match(ParameterSet *p, KalvoPool *pool) {
  kalvo_frontend::MatchSynthesizedContour(p->spectrogram.Rows(), p->aperiodicity.Rows(),
                                          p->f0_length(), p->fft_size, p->frame_period, kFs, pool,
                                          p->f0.data());
}

// Under a moving envelope the synthesis of the measured contour shifts the
// periods again; matching the contour to its synthesis brings the output's
// F0 back to the input's. The match is the same for any pool, leaves
// unvoiced frames alone and is what Analyze gives with the period contour.
TEST(PeriodContour, MatchedContourResynthesizesTheInputPeriods) {
  const kalvo_test::Contour truth = JitteredGlide(120.0, 120.0, 0.0, 0.0, 0.0, 23);
  const std::vector<double> x = MovingVowel(truth);
  const int x_length = static_cast<int>(x.size());
  AnalysisSettings settings;
  settings.contour = Contour::kPeriods;
  settings.periodicity = Periodicity::kInput;
  const ParameterSet measured = MeasuredSet(x, settings);
  ParameterSet matched = measured;
  Match(&matched, nullptr);

  ParameterSet analysed;
  kalvo_frontend::Analyze(x.data(), x_length, kFs, kalvo_frontend::Resolve(settings), &analysed);
  EXPECT_EQ(analysed.f0, matched.f0);
  kalvo_frontend::ThreadPool pool(3);
  ParameterSet pooled = measured;
  Match(&pooled, pool.get());
  EXPECT_EQ(pooled.f0, matched.f0);
  int changed = 0;
  for (int i = 0; i < matched.f0_length(); ++i) {
    if (measured.f0[i] == 0.0) {
      EXPECT_EQ(matched.f0[i], 0.0);
    }
    changed += matched.f0[i] != measured.f0[i] ? 1 : 0;
  }
  EXPECT_GT(changed, 100);

  std::vector<double> y_measured, y_matched;
  kalvo_frontend::Synthesize(measured, x_length, &y_measured);
  kalvo_frontend::Synthesize(matched, x_length, &y_matched);
  const double before = MedianReferenceError(x, y_measured, truth);
  const double after = MedianReferenceError(x, y_matched, truth);
  // The match measures its synthesis without noise: on this noise-free
  // vowel 2.7 c against 3.3 c before (2.4 c when it measured the noise too,
  // which on recorded speech measured by an independent tracker was worse).
  EXPECT_LT(after, 0.85 * before) << before;
  EXPECT_LT(after, 2.9);
}

// A voiced run longer than a block is matched block by block; the frames
// next to a block's edge get what the whole run would give them, within a
// cent, since each block synthesizes its neighbours' margins too.
TEST(PeriodContour, MatchesLongRunsInBlocks) {
  const kalvo_test::Contour truth = JitteredGlide(120.0, 120.0, 0.0, 0.0, 0.01, 29);
  const std::vector<double> x = MovingVowel(truth);
  AnalysisSettings settings;
  settings.contour = Contour::kPeriods;
  settings.frame_period = 0.5;  // kMatchBlockFrames frames last 1.02 s
  const ParameterSet p = MeasuredSet(x, settings);
  int first = 0;
  while (p.f0[first] == 0.0) ++first;
  ASSERT_GT(p.f0_length() - first, kalvo_frontend::kMatchBlockFrames + 200);
  ParameterSet matched = p;
  Match(&matched, nullptr);
  const std::vector<double> &blocked = matched.f0;
  std::vector<double> whole(static_cast<size_t>(p.f0_length()));
  kalvo_frontend::MatchSynthesizedPeriods(p.f0.data(), p.spectrogram.Rows(), p.aperiodicity.Rows(),
                                          p.f0_length(), p.fft_size, p.frame_period, kFs, nullptr,
                                          whole.data());
  const int edge = first + kalvo_frontend::kMatchBlockFrames;
  for (int i = edge - 40; i < edge + 40; ++i)
    EXPECT_NEAR(Cents(blocked[i], whole[i]), 0.0, 1.0) << i;
}

// A high rate is matched at half of it, halved again while it stays at
// kMatchHalfRateFrom or above, on the rows' first halves: the match at 2 fs
// and 4 fs with twice and four times the transform is the match at fs.
TEST(PeriodContour, MatchesHighRatesAtHalfTheRate) {
  static_assert(2 * kFs >= kalvo_frontend::kMatchHalfRateFrom &&
                    kFs < kalvo_frontend::kMatchHalfRateFrom,
                "16 kHz is matched at its own rate, 32 kHz at half");
  const kalvo_test::Contour truth = JitteredGlide(120.0, 120.0, 0.0, 0.0, 0.0, 23);
  AnalysisSettings settings;
  settings.contour = Contour::kPeriods;
  const ParameterSet p = MeasuredSet(MovingVowel(truth), settings);
  auto match = [&](int scale) {
    std::vector<double> corrected(static_cast<size_t>(p.f0_length()));
    kalvo_frontend::MatchSynthesizedPeriods(p.f0.data(), p.spectrogram.Rows(),
                                            p.aperiodicity.Rows(), p.f0_length(),
                                            scale * p.fft_size, p.frame_period, scale * kFs,
                                            nullptr, corrected.data());
    return corrected;
  };
  const std::vector<double> own = match(1);
  EXPECT_NE(own, p.f0);
  EXPECT_EQ(match(2), own);
  EXPECT_EQ(match(4), own);
}

// The mean reference periodicity over frames safely inside the voiced run.
double MeanPeriodicity(const std::vector<double> &x, const kalvo_test::Contour &truth) {
  double sum = 0.0;
  int n = 0;
  for (double t = 0.0; t < kSeconds; t += 0.01) {
    if (!kalvo_test::SafelyVoiced(truth, kFs, t, 0.04)) continue;
    double r = 0.0;
    AutocorrelationF0(x, t, kalvo_test::ContourAt(truth, kFs, t), &r);
    sum += r;
    ++n;
  }
  return sum / n;
}

// With the floored aperiodicity an irregular, slightly noisy voice comes out
// no more periodic than it went in; with D4C's alone, more so.
TEST(PeriodContour, FlooredAperiodicityKeepsTheInputPeriodicity) {
  const kalvo_test::Contour truth = JitteredGlide(95.0, 130.0, 0.06, 4.0, 0.01, 17);
  std::vector<double> x = kalvo_test::PulseTrain(truth, kFs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 30.0, 19);
  double periodicity[2];
  for (int k = 0; k < 2; ++k) {
    AnalysisSettings settings;
    settings.contour = Contour::kPeriods;
    settings.periodicity = k == 0 ? Periodicity::kInput : Periodicity::kEstimator;
    ParameterSet p;
    kalvo_frontend::Analyze(x.data(), static_cast<int>(x.size()), kFs, kalvo_frontend::Resolve(settings),
                            &p);
    std::vector<double> y;
    kalvo_frontend::Synthesize(p, static_cast<int>(x.size()), &y);
    periodicity[k] = MeanPeriodicity(y, truth);
  }
  const double input = MeanPeriodicity(x, truth);
  EXPECT_LT(periodicity[0], input);
  EXPECT_GT(periodicity[1], input);
}

// A change of tempo raises the voiced aperiodicity when asked, as a slower
// output repeats each period's waveform; unvoiced rows, the default
// transform and an unchanged tempo keep every bit.
TEST(PeriodContour, TempoScalesTheVoicedAperiodicity) {
  ParameterSet p;
  p.fs = kFs;
  p.frame_period = 5.0;
  p.fft_size = 8;
  p.Allocate(4);
  const double f0[4] = {0.0, 120.0, 120.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    p.f0[i] = f0[i];
    p.temporal_positions[i] = i * 0.005;
    for (int k = 0; k < 5; ++k) {
      p.spectrogram.Row(i)[k] = 1.0;
      p.aperiodicity.Row(i)[k] = k == 4 ? 0.999 : 0.1 * (k + 1);
    }
  }
  struct TempoCase {
    double speed;
    bool asked;
  };
  for (const TempoCase &c : {TempoCase{1.0, true}, TempoCase{0.5, false}, TempoCase{0.5, true}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << (c.asked ? ", asked" : ""));
    kalvo_frontend::TransformSettings plain, asked;
    plain.speed = asked.speed = c.speed;
    asked.tempo_periodicity = c.asked;
    ParameterSet a = p, b = p;
    kalvo_frontend::Transform(plain, &a);
    kalvo_frontend::Transform(asked, &b);
    ASSERT_EQ(a.f0, b.f0);
    const double gain = c.asked ? std::pow(c.speed, -kalvo_frontend::kTempoPeriodicityExponent) : 1.0;
    for (int i = 0; i < a.f0_length(); ++i)
      for (int k = 0; k < 5; ++k) {
        const double expected =
            a.f0[i] > 0.0 ? std::min(1.0, a.aperiodicity.Row(i)[k] * gain) : a.aperiodicity.Row(i)[k];
        EXPECT_EQ(b.aperiodicity.Row(i)[k], expected) << i << " " << k;
      }
  }
}

}  // namespace
