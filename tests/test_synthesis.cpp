// SPDX-License-Identifier: BSD-3-Clause
// Batch synthesis: repeatability, degenerate sizes, pulse placement against
// the known phase of the F0, output level against the envelope, voicing
// decisions, and a full analysis/resynthesis round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frontend/parameter_set.h"
#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/dio.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/periodicsynthesis.h"
#include "kalvo/stonemask.h"
#include "kalvo/synthesis.h"
#include "support/signals.h"

namespace {

using kalvo_test::Contour;

const double kVoicedAperiodicity = 0.001;
const double kUnvoicedAperiodicity = 0.999999999999;

using kalvo_frontend::ParameterSet;

// A parameter set on a frame grid: per-frame F0, an envelope that is flat
// (level) or the formant cascade (times level), aperiodicity per voicing.
ParameterSet MakeParameters(int fs, int fft_size, double frame_period,
                            const std::vector<double> &f0, bool formants,
                            double level, double voiced_aperiodicity = kVoicedAperiodicity,
                            double voiced_bin0_aperiodicity = kVoicedAperiodicity) {
  ParameterSet p;
  p.fs = fs;
  p.fft_size = fft_size;
  p.frame_period = frame_period;
  p.Allocate(static_cast<int>(f0.size()));
  p.f0 = f0;
  int bins = fft_size / 2 + 1;
  std::vector<double> envelope(bins, level);
  if (formants)
    for (int k = 0; k < bins; ++k)
      envelope[k] = level * kalvo_test::CascadePowerResponse(
                                kalvo_test::DefaultFormants(), fs,
                                static_cast<double>(fs) * k / fft_size);
  for (int i = 0; i < p.f0_length(); ++i) {
    std::copy(envelope.begin(), envelope.end(), p.spectrogram.Row(i));
    double *ap = p.aperiodicity.Row(i);
    std::fill_n(ap, bins, f0[i] > 0.0 ? voiced_aperiodicity : kUnvoicedAperiodicity);
    if (f0[i] > 0.0) ap[0] = voiced_bin0_aperiodicity;
  }
  return p;
}

// Frame-rate samples of a per-sample contour.
std::vector<double> FrameF0(const Contour &c, int fs, double frame_period, int f0_length) {
  std::vector<double> f0(f0_length);
  for (int i = 0; i < f0_length; ++i)
    f0[i] = kalvo_test::ContourAt(c, fs, i * frame_period / 1000.0);
  return f0;
}

// Output of the frame grid's length (the library's rule) unless y_length is
// given; samples Synthesis fails to write keep a marker.
std::vector<double> Synthesize(const ParameterSet &p, int y_length = -1) {
  if (y_length < 0) y_length = p.synthesis_length();
  std::vector<double> y(y_length, 12345.0);
  Synthesis(p.f0.data(), p.f0_length(), p.spectrogram.Rows(), p.aperiodicity.Rows(), p.fft_size,
            p.frame_period, p.fs, y_length, y.data());
  return y;
}

double NormalizedAutocorrelation(const std::vector<double> &y, size_t from, size_t to,
                                 size_t lag) {
  double num = 0.0, den = 0.0;
  for (size_t i = from; i + lag < to; ++i) {
    num += y[i] * y[i + lag];
    den += y[i] * y[i];
  }
  return num / den;
}

TEST(Synthesis, IsRepeatableAcrossCallsAndGeneratorUse) {
  const int fs = 16000;
  Contour c = kalvo_test::VibratoContour(160.0, 30.0, 5.0, fs, 0.6);
  kalvo_test::Silence(&c, fs, 0.25, 0.35);
  ParameterSet p = MakeParameters(fs, 1024, 5.0, FrameF0(c, fs, 5.0, 121), true, 1e-3);
  std::vector<double> first = Synthesize(p);
  for (int i = 0; i < 777; ++i) randn();
  std::vector<double> second = Synthesize(p);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(double)));
}

// The periodic part alone is the synthesis without its noise: next to a
// nearly periodic full synthesis it differs by about the noise's level
// (aperiodicity 0.001), it is silent away from voiced responses, it draws
// nothing from the generator and has the same bytes for any pool.
TEST(Synthesis, PeriodicPartIsTheSynthesisWithoutNoise) {
  const int fs = 16000, fft_size = 1024;
  Contour c = kalvo_test::VibratoContour(160.0, 30.0, 5.0, fs, 0.6);
  kalvo_test::Silence(&c, fs, 0.25, 0.4);
  ParameterSet p = MakeParameters(fs, fft_size, 5.0, FrameF0(c, fs, 5.0, 121), true, 1e-3);
  const std::vector<double> full = Synthesize(p);
  const int n = static_cast<int>(full.size());
  auto periodic = [&](KalvoPool *pool) {
    std::vector<double> y(n, 12345.0);
    PeriodicSynthesisParallel(p.f0.data(), p.f0_length(), p.spectrogram.Rows(),
                              p.aperiodicity.Rows(), fft_size, p.frame_period, fs, pool, n,
                              y.data());
    return y;
  };
  randn_reseed();
  const std::vector<double> serial = periodic(nullptr);
  const double next_draw = randn();
  randn_reseed();
  EXPECT_EQ(next_draw, randn());
  KalvoPool *pool = CreateKalvoPool(3);
  ASSERT_NE(nullptr, pool);
  const std::vector<double> pooled = periodic(pool);
  DestroyKalvoPool(pool);
  EXPECT_EQ(0, std::memcmp(serial.data(), pooled.data(), n * sizeof(double)));

  // Over the voiced samples beyond the reach of the pulses whose
  // aperiodicity the pause or the last frames raise (a frame before them,
  // responses of fft_size); there the noise is 0.001 of the periodic part.
  const int pause = static_cast<int>(0.25 * fs), resume = static_cast<int>(0.4 * fs);
  double power = 0.0, difference = 0.0, silent = 0.0;
  for (int i = 0; i < n; ++i) {
    if ((i > pause - fft_size && i < resume + fft_size) || i > n - 2 * fft_size) continue;
    power += full[i] * full[i];
    difference += (full[i] - serial[i]) * (full[i] - serial[i]);
  }
  // The pause less the reach of the responses on either side.
  for (int i = pause + fft_size / 2; i < resume - fft_size / 2; ++i)
    silent = std::max(silent, std::fabs(serial[i]));
  EXPECT_LT(std::sqrt(difference / power), 0.002);
  EXPECT_GT(std::sqrt(difference / power), 0.0);
  EXPECT_EQ(0.0, silent);
}

// Degenerate sizes write zeros (or nothing) and never outside y.
TEST(Synthesis, DegenerateSizesStayInsideTheOutput) {
  struct Case {
    int f0_length;
    int y_length;
    bool all_zero;
  };
  const Case cases[] = {{2, 1, true},  {1, 50, true},  {0, 50, true},
                        {2, 0, true},  {2, 2, false},  {3, 3, false},
                        {3, 17, false}, {4, 161, false}};
  const int kGuard = 8;
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "f0_length " << cs.f0_length << " y_length "
                                    << cs.y_length);
    ParameterSet p = MakeParameters(16000, 1024, 5.0,
                                  std::vector<double>(MyMaxInt(cs.f0_length, 1), 200.0),
                                  false, 1e-2);
    std::vector<double> y(cs.y_length + 2 * kGuard, 777.0);
    Synthesis(p.f0.data(), cs.f0_length, p.spectrogram.Rows(), p.aperiodicity.Rows(), p.fft_size,
              p.frame_period, p.fs, cs.y_length, y.data() + kGuard);
    for (int i = 0; i < kGuard; ++i) {
      EXPECT_EQ(777.0, y[i]);
      EXPECT_EQ(777.0, y[kGuard + cs.y_length + i]);
    }
    for (int i = 0; i < cs.y_length; ++i) {
      ASSERT_TRUE(std::isfinite(y[kGuard + i]));
      if (cs.all_zero) {
        ASSERT_EQ(0.0, y[kGuard + i]);
      }
    }
  }
}

// With a flat envelope and periodic excitation each pulse is an impulse
// delayed by a fraction of a sample, with nothing before its time origin.
// The running phase of a constant F0 crosses the m-th multiple of 2 pi at
// sample m * fs / f0 - 1, and the delayed response starts at the sample after
// the crossing: it peaks at P = m * fs / f0. So y[floor(P) - 1] is about 0
// and y[floor(P) + 1] / (y[floor(P)] + y[floor(P) + 1]) = frac(P), the ratio
// of the two sinc samples.
TEST(Synthesis, PeriodicPulsesLandAtMultiplesOfThePeriod) {
  struct Case {
    int fs;
    int fft_size;
    double f0;
  };
  const Case cases[] = {{16000, 1024, 191.3}, {16000, 1024, 140.3},
                        {44100, 2048, 123.7}, {44100, 2048, 251.7}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "fs " << cs.fs << " f0 " << cs.f0);
    ParameterSet p = MakeParameters(cs.fs, cs.fft_size, 5.0, std::vector<double>(81, cs.f0),
                                  false, 1e-2);
    std::vector<double> y = Synthesize(p);
    double period = cs.fs / cs.f0;
    double worst_fraction = 0.0, worst_onset = 0.0;
    int checked = 0;
    for (int m = 1; (m + 1) * period < y.size(); ++m) {
      double peak = m * period;
      int i = static_cast<int>(std::floor(peak));
      double pair = y[i] + y[i + 1];
      worst_fraction = std::max(worst_fraction, std::fabs(y[i + 1] / pair - (peak - i)));
      worst_onset = std::max(worst_onset, std::fabs(y[i - 1]) / pair);
      ++checked;
    }
    EXPECT_GT(checked, 40);
    EXPECT_LT(worst_fraction, 0.02);
    EXPECT_LT(worst_onset, 0.03);
  }
}

// Flat envelope of power E per bin: a periodic pulse of spacing T carries
// energy T * E, a zero-mean noise segment about T * E, so the output power
// is E whatever the mix; without the periodic part only E * r remains. The
// responses sum to zero, so the output has no DC offset.
TEST(Synthesis, OutputLevelAndPeriodicityFollowTheParameters) {
  struct Case {
    const char *name;
    double f0;
    double aperiodicity;
    double bin0_aperiodicity;
    double power_ratio_min, power_ratio_max;
    bool periodic;
  };
  const Case cases[] = {
      {"voiced", 200.0, kVoicedAperiodicity, kVoicedAperiodicity, 0.95, 1.03, true},
      {"mixed", 200.0, 0.5, 0.5, 0.95, 1.03, true},
      {"unvoiced", 0.0, kUnvoicedAperiodicity, kUnvoicedAperiodicity, 0.92, 1.03, false},
      // Bin 0 essentially aperiodic drops the periodic part; the noise is
      // shaped by r = 1e-6 elsewhere.
      {"aperiodic bin 0", 200.0, kVoicedAperiodicity, 0.9999999, 0.0, 1e-4, false},
  };
  const int fs = 16000;
  const double level = 1e-2;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    ParameterSet p = MakeParameters(fs, 1024, 5.0, std::vector<double>(201, cs.f0), false,
                                  level, cs.aperiodicity, cs.bin0_aperiodicity);
    std::vector<double> y = Synthesize(p);
    size_t from = 1024, to = y.size() - 1024;
    double sum = 0.0, power = 0.0;
    for (size_t i = from; i < to; ++i) {
      sum += y[i];
      power += y[i] * y[i];
    }
    power /= (to - from);
    EXPECT_GE(power / level, cs.power_ratio_min);
    EXPECT_LE(power / level, cs.power_ratio_max);
    // An uncorrected pulse train would sit at sqrt(E / T) = 0.007 here.
    EXPECT_LT(std::fabs(sum / (to - from)), 2e-4);
    double periodicity = NormalizedAutocorrelation(y, from, to, 80);
    double largest_other = 0.0;
    for (size_t lag = 20; lag < 600; ++lag)
      if (lag % 80 != 0)
        largest_other =
            std::max(largest_other, std::fabs(NormalizedAutocorrelation(y, from, to, lag)));
    if (cs.periodic) {
      EXPECT_GT(periodicity, 0.2);
    } else {  // noise only
      EXPECT_LT(std::fabs(periodicity), 0.1);
      EXPECT_LT(largest_other, 0.1);
    }
  }
}

// The lowest voiced F0 is (fs / fft_size as an integer quotient) + 1, 16 Hz
// at 16000 Hz and 1024 points: below it a frame is synthesized exactly as an
// unvoiced one.
TEST(Synthesis, FramesBelowTheLowestVoicedF0AreUnvoiced) {
  const struct {
    double f0;
    bool unvoiced;
  } cases[] = {{15.5, true}, {15.99, true}, {16.0, false}, {16.5, false}};
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.f0);
    ParameterSet low = MakeParameters(16000, 1024, 5.0, std::vector<double>(61, cs.f0), true,
                                    1e-3, 0.2, 0.2);
    ParameterSet zero = low;
    std::fill(zero.f0.begin(), zero.f0.end(), 0.0);
    std::vector<double> a = Synthesize(low), b = Synthesize(zero);
    EXPECT_EQ(cs.unvoiced, 0 == std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
  }
}

// Next to an unvoiced frame the per-sample F0 of a 16 Hz stretch falls to
// about 9 Hz before the voicing drops: pulses there lie up to about 1500
// samples apart, more than fft_size.
TEST(Synthesis, WidePulseSpacingStaysFinite) {
  const int fs = 16000;
  std::vector<double> f0 = {16.0, 16.0, 16.0, 0.0, 0.0};
  ParameterSet p = MakeParameters(fs, 1024, 400.0, f0, false, 1e-2);
  std::vector<double> y = Synthesize(p), again = Synthesize(p);
  for (double v : y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(0, std::memcmp(y.data(), again.data(), y.size() * sizeof(double)));
}

// Analysis, synthesis and analysis again of a source-filter signal whose F0
// is known: the F0 of the output follows the true contour and its envelope
// stays close to the envelope of the input.
TEST(Synthesis, ResynthesisPreservesF0AndEnvelope) {
  const int fs = 16000;
  const double seconds = 1.0;
  Contour truth = kalvo_test::VibratoContour(170.0, 35.0, 3.0, fs, seconds);
  kalvo_test::Silence(&truth, fs, 0.45, 0.55);
  std::vector<double> x = kalvo_test::PulseTrain(truth, fs, kalvo_test::DefaultFormants());
  int x_length = static_cast<int>(x.size());

  DioOption dio;
  InitializeDioOption(&dio);
  int f0_length = GetSamplesForDIO(fs, x_length, dio.frame_period);
  auto estimate_f0 = [&](const std::vector<double> &s, std::vector<double> *times) {
    std::vector<double> f0(f0_length);
    times->assign(f0_length, 0.0);
    Dio(s.data(), static_cast<int>(s.size()), fs, &dio, times->data(), f0.data());
    StoneMask(s.data(), static_cast<int>(s.size()), fs, times->data(), f0.data(), f0_length,
              f0.data());
    return f0;
  };
  CheapTrickOption ct;
  InitializeCheapTrickOption(fs, &ct);
  const int bins = ct.fft_size / 2 + 1;
  const int kLsdBins = ct.fft_size / 4 + 1;
  auto estimate_envelope = [&](const std::vector<double> &s, const std::vector<double> &times,
                               const std::vector<double> &f0) {
    std::vector<std::vector<double>> env(f0_length, std::vector<double>(bins));
    std::vector<double *> rows;
    for (auto &r : env) rows.push_back(r.data());
    CheapTrick(s.data(), static_cast<int>(s.size()), fs, times.data(), f0.data(), f0_length,
               &ct, rows.data());
    return env;
  };

  std::vector<double> times;
  std::vector<double> f0 = estimate_f0(x, &times);
  std::vector<std::vector<double>> envelope = estimate_envelope(x, times, f0);
  std::vector<std::vector<double>> aperiodicity(f0_length, std::vector<double>(bins));
  {
    std::vector<double *> rows;
    for (auto &r : aperiodicity) rows.push_back(r.data());
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), x_length, fs, times.data(), f0.data(), f0_length, ct.fft_size, &d4c,
        rows.data());
  }
  std::vector<const double *> sp, ap;
  for (auto &r : envelope) sp.push_back(r.data());
  for (auto &r : aperiodicity) ap.push_back(r.data());
  std::vector<double> y(x_length);
  Synthesis(f0.data(), f0_length, sp.data(), ap.data(), ct.fft_size, dio.frame_period, fs,
            x_length, y.data());

  std::vector<double> y_times;
  std::vector<double> y_f0 = estimate_f0(y, &y_times);
  std::vector<std::vector<double>> y_envelope = estimate_envelope(y, times, f0);

  int voiced = 0, detected = 0;
  double worst_f0_error = 0.0, lsd_sum = 0.0;
  for (int i = 0; i < f0_length; ++i) {
    if (!kalvo_test::SafelyVoiced(truth, fs, times[i], 0.03)) continue;
    ++voiced;
    if (y_f0[i] > 0.0) {
      ++detected;
      double true_f0 = kalvo_test::ContourAt(truth, fs, times[i]);
      worst_f0_error = std::max(worst_f0_error, std::fabs(y_f0[i] / true_f0 - 1.0));
    }
    // Above fs / 4 the analysed aperiodicity makes the output mostly noise,
    // whose envelope estimate fluctuates by a few dB.
    double d2 = 0.0;
    for (int k = 0; k < kLsdBins; ++k) {
      double d = 10.0 * std::log10(y_envelope[i][k] / envelope[i][k]);
      d2 += d * d;
    }
    lsd_sum += std::sqrt(d2 / kLsdBins);
  }
  // Measured: worst F0 error 0.98 % (the input's own estimate is off by up
  // to 1.06 %), mean distance 0.85 dB, DC 3e-4 of the RMS. Pulses without
  // their sub-sample delay push the F0 error to 1.5 %, a doubled noise part
  // the distance to 1.08 dB, a missing DC removal the DC to 4 % of the RMS.
  ASSERT_GT(voiced, 100);
  EXPECT_GE(detected, voiced - 2);
  EXPECT_LT(worst_f0_error, 0.0125);
  EXPECT_LT(lsd_sum / voiced, 1.0);
  double sum = 0.0, energy = 0.0;
  for (double v : y) {
    sum += v;
    energy += v * v;
  }
  EXPECT_LT(std::fabs(sum / y.size()) / std::sqrt(energy / y.size()), 0.005);
}

}  // namespace
