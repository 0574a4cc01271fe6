// SPDX-License-Identifier: BSD-3-Clause
// Voicing refinement: the decision on a signal whose voicing is known, the
// promises on kept and added values, determinism, and the array and option
// edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kalvo/parallel.h"
#include "kalvo/voicing.h"
#include "support/signals.h"

namespace {

const int kFs = 16000;
const double kHop = 0.005;
const double kF0 = 150.0;

// Silence (with a faint floor) on [0, 0.3) s, a vowel-like pulse train at
// 150 Hz on [0.3, 0.8) s, then white noise as loud as the vowel until 1.2 s.
struct Fixture {
  std::vector<double> x;
  std::vector<double> t;
};

const Fixture &GetFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    kalvo_test::Contour contour = kalvo_test::ConstantContour(kF0, kFs, 0.8);
    kalvo_test::Silence(&contour, kFs, 0.0, 0.3);
    f.x = kalvo_test::PulseTrain(contour, kFs, kalvo_test::DefaultFormants());
    std::vector<double> voiced(f.x.begin() + static_cast<long>(0.3 * kFs), f.x.end());
    const double level = std::sqrt(kalvo_test::Power(voiced));
    std::vector<double> noise =
        kalvo_test::WhiteNoise(static_cast<size_t>(0.4 * kFs), level, 7);
    f.x.insert(f.x.end(), noise.begin(), noise.end());
    std::vector<double> floor = kalvo_test::WhiteNoise(f.x.size(), level * 1e-3, 8);
    for (size_t n = 0; n < f.x.size(); ++n) f.x[n] += floor[n];
    const int frames = static_cast<int>(1.2 / kHop) + 1;
    for (int i = 0; i < frames; ++i) f.t.push_back(i * kHop);
    return f;
  }();
  return fixture;
}

std::vector<double> Refine(const std::vector<double> &f0,
                           const VoicingOption *option = nullptr) {
  const Fixture &f = GetFixture();
  VoicingOption defaults;
  InitializeVoicingOption(&defaults);
  std::vector<double> out(f0.size(), -1.0);
  RefineVoicing(f.x.data(), static_cast<int>(f.x.size()), kFs, f.t.data(),
                f0.data(), static_cast<int>(f0.size()),
                option != nullptr ? option : &defaults, out.data());
  return out;
}

bool InVoicedRun(double t) { return t > 0.32 && t < 0.78; }
bool InSilenceOrNoise(double t) { return t < 0.28 || (t > 0.83 && t < 1.18); }

// An estimator that calls everything voiced: the silence and the noise
// become unvoiced, the vowel stays voiced with its input values to the bit.
TEST(Voicing, UnvoicesNoiseAndSilenceAndKeepsTheVoicedRunWhole) {
  const Fixture &f = GetFixture();
  std::vector<double> f0(f.t.size(), kF0 * 1.01);
  const std::vector<double> out = Refine(f0);
  for (size_t i = 0; i < f.t.size(); ++i) {
    if (InVoicedRun(f.t[i])) {
      EXPECT_EQ(std::memcmp(&out[i], &f0[i], sizeof(double)), 0) << f.t[i];
    }
    if (InSilenceOrNoise(f.t[i])) {
      EXPECT_EQ(out[i], 0.0) << f.t[i];
    }
    EXPECT_TRUE(out[i] == 0.0 || out[i] == f0[i]) << f.t[i];
  }
}

// A voiced run the estimator broke in two: the gap is voiced again, at the
// true F0, and nothing spreads into the noise. With neither continuations
// nor candidates of the stage's own the gap stays open.
TEST(Voicing, ClosesAGapInsideAVoicedRunAtTheTrueF0) {
  const Fixture &f = GetFixture();
  std::vector<double> f0(f.t.size(), 0.0);
  for (size_t i = 0; i < f.t.size(); ++i)
    if (InVoicedRun(f.t[i]) && (f.t[i] < 0.5 || f.t[i] > 0.6)) f0[i] = kF0;
  const std::vector<double> out = Refine(f0);
  for (size_t i = 0; i < f.t.size(); ++i) {
    if (f0[i] > 0.0) {
      EXPECT_EQ(out[i], f0[i]) << f.t[i];
    }
    if (f.t[i] >= 0.5 && f.t[i] <= 0.6) {
      EXPECT_NEAR(out[i], kF0, 0.01 * kF0) << f.t[i];
    }
    if (InSilenceOrNoise(f.t[i])) {
      EXPECT_EQ(out[i], 0.0) << f.t[i];
    }
  }

  VoicingOption option;
  InitializeVoicingOption(&option);
  option.max_extension = 0.0;
  option.candidate_threshold = 1.0;
  const std::vector<double> closed = Refine(f0, &option);
  for (size_t i = 0; i < f.t.size(); ++i) {
    if (f0[i] == 0.0) {
      EXPECT_EQ(closed[i], 0.0) << f.t[i];
    }
  }
}

// The same bits from repeated calls and from a call writing over its input.
TEST(Voicing, DeterministicAndInPlace) {
  const Fixture &f = GetFixture();
  std::vector<double> f0(f.t.size(), 0.0);
  for (size_t i = 0; i < f.t.size(); ++i)
    if (f.t[i] > 0.4 && f.t[i] < 1.0) f0[i] = 149.0 + std::sin(40.0 * f.t[i]);
  const std::vector<double> first = Refine(f0);
  const std::vector<double> second = Refine(f0);
  ASSERT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(double)), 0);

  VoicingOption option;
  InitializeVoicingOption(&option);
  std::vector<double> in_place = f0;
  RefineVoicing(f.x.data(), static_cast<int>(f.x.size()), kFs, f.t.data(),
                in_place.data(), static_cast<int>(in_place.size()), &option,
                in_place.data());
  EXPECT_EQ(std::memcmp(first.data(), in_place.data(), first.size() * sizeof(double)), 0);
}

TEST(Voicing, EmptyContourWritesNothing) {
  const Fixture &f = GetFixture();
  VoicingOption option;
  InitializeVoicingOption(&option);
  double untouched = -7.0;
  RefineVoicing(f.x.data(), static_cast<int>(f.x.size()), kFs, f.t.data(),
                &untouched, 0, &option, &untouched);
  EXPECT_EQ(untouched, -7.0);
}

// An estimator that dropped the whole vowel: the stage's own candidates
// find it again at the true F0, with its onset within a frame of the true
// start, and leave the silence and the noise unvoiced. With neither
// continuations nor candidates of its own nothing is added.
TEST(Voicing, RecoversARunTheEstimatorDroppedAndPlacesItsOnset) {
  const Fixture &f = GetFixture();
  const std::vector<double> out = Refine(std::vector<double>(f.t.size(), 0.0));
  int first_voiced = -1;
  for (size_t i = 0; i < f.t.size(); ++i) {
    if (InVoicedRun(f.t[i])) {
      EXPECT_NEAR(out[i], kF0, 0.01 * kF0) << f.t[i];
    }
    if (InSilenceOrNoise(f.t[i])) {
      EXPECT_EQ(out[i], 0.0) << f.t[i];
    }
    if (out[i] > 0.0 && first_voiced < 0) first_voiced = static_cast<int>(i);
  }
  ASSERT_GE(first_voiced, 0);
  EXPECT_NEAR(f.t[first_voiced], 0.3, kHop + 1e-9);

  VoicingOption option;
  InitializeVoicingOption(&option);
  option.max_extension = 0.0;
  option.candidate_threshold = 1.0;
  for (double v : Refine(std::vector<double>(f.t.size(), 0.0), &option)) EXPECT_EQ(v, 0.0);
}

// Pure tones and a glide, which carry no harmonics for an estimator to
// score: at least 98 % of the interior frames are voiced within a cent of
// the true F0 (the glide, 600 Hz in a second, within 10 cents at the worst).
struct ToneCase {
  int fs;
  double f_start, f_end, seconds;
};

class VoicingTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(VoicingTones, VoicedAndNearTheTrueF0) {
  const ToneCase c = GetParam();
  const std::vector<double> x = kalvo_test::HarmonicComplex(
      kalvo_test::GlideContour(c.f_start, c.f_end, c.fs, c.seconds), c.fs, 0.5, 1);
  const kalvo_test::Contour truth =
      kalvo_test::GlideContour(c.f_start, c.f_end, c.fs, c.seconds);
  std::vector<double> t;
  for (double time = 0.0; time <= c.seconds; time += kHop) t.push_back(time);
  const std::vector<double> f0(t.size(), 0.0);
  std::vector<double> out(t.size()), strength(t.size());
  VoicingOption option;
  InitializeVoicingOption(&option);
  RefineVoicingWithStrength(x.data(), static_cast<int>(x.size()), c.fs, t.data(), f0.data(),
                            static_cast<int>(t.size()), &option, out.data(), strength.data());
  std::vector<double> cents;
  int interior = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 0.03 || t[i] > c.seconds - 0.03) continue;
    ++interior;
    EXPECT_GT(strength[i], 0.95) << t[i];
    if (out[i] > 0.0)
      cents.push_back(std::fabs(1200.0 * std::log2(out[i] / kalvo_test::ContourAt(truth, c.fs, t[i]))));
  }
  EXPECT_GE(cents.size(), 0.98 * interior);
  const size_t within = static_cast<size_t>(
      std::count_if(cents.begin(), cents.end(), [](double c) { return c <= 1.0; }));
  if (c.f_start == c.f_end) {
    EXPECT_GE(within, 0.98 * interior);
  }
  ASSERT_FALSE(cents.empty());
  EXPECT_LT(*std::max_element(cents.begin(), cents.end()), 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, VoicingTones,
    ::testing::Values(ToneCase{16000, 80, 80, 0.5}, ToneCase{16000, 200, 200, 0.5},
                      ToneCase{16000, 700, 700, 0.5}, ToneCase{44100, 80, 80, 0.5},
                      ToneCase{44100, 700, 700, 0.5}, ToneCase{16000, 100, 700, 1.0},
                      ToneCase{44100, 100, 700, 1.0}),
    [](const ::testing::TestParamInfo<ToneCase> &info) {
      return std::to_string(info.param.fs) + "Hz_" +
             std::to_string(static_cast<int>(info.param.f_start)) + "to" +
             std::to_string(static_cast<int>(info.param.f_end));
    });

// An estimator's value a few cents off a pure tone (as a harmonic scorer
// reads one) gives way to the tone's own period: at least 98 % of the
// interior frames within a cent. On speech-like input it stays (below).
TEST(Voicing, ValueOffAPureToneTakesTheTonesPeriod) {
  for (const int fs : {16000, 44100}) {
    for (const double hz : {80.0, 500.0, 700.0}) {
      const kalvo_test::Contour truth = kalvo_test::ConstantContour(hz, fs, 0.5);
      const std::vector<double> x = kalvo_test::HarmonicComplex(truth, fs, 0.5, 1);
      std::vector<double> t;
      for (double time = 0.0; time <= 0.5; time += kHop) t.push_back(time);
      const std::vector<double> f0(t.size(), hz * std::exp2(-4.0 / 1200.0));
      std::vector<double> out(t.size());
      VoicingOption option;
      InitializeVoicingOption(&option);
      RefineVoicing(x.data(), static_cast<int>(x.size()), fs, t.data(), f0.data(),
                    static_cast<int>(t.size()), &option, out.data());
      // The parallel twin replaces the same frames by the same bits.
      std::vector<double> twin(t.size());
      KalvoPool *pool = CreateKalvoPool(4);
      RefineVoicingParallel(x.data(), static_cast<int>(x.size()), fs, t.data(), f0.data(),
                            static_cast<int>(t.size()), &option, pool, twin.data());
      DestroyKalvoPool(pool);
      EXPECT_EQ(std::memcmp(out.data(), twin.data(), out.size() * sizeof(double)), 0);
      int interior = 0, within = 0;
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] < 0.03 || t[i] > 0.47) continue;
        ++interior;
        if (out[i] > 0.0 && std::fabs(1200.0 * std::log2(out[i] / hz)) <= 1.0) ++within;
      }
      EXPECT_GE(within, 0.98 * interior) << fs << " Hz, tone " << hz;
    }
  }
}

// A vowel-like pulse train in noise 20 dB down is not periodic enough for
// its correlation peak to beat an estimator's value a few cents off: every
// kept value stays bit for bit.
TEST(Voicing, ValueOffANoisyVowelIsKept) {
  const kalvo_test::Contour contour = kalvo_test::ConstantContour(kF0, kFs, 0.5);
  std::vector<double> x = kalvo_test::PulseTrain(contour, kFs, kalvo_test::DefaultFormants());
  const std::vector<double> noise =
      kalvo_test::WhiteNoise(x.size(), 0.1 * std::sqrt(kalvo_test::Power(x)), 5);
  for (size_t n = 0; n < x.size(); ++n) x[n] += noise[n];
  std::vector<double> t;
  for (double time = 0.0; time <= 0.5; time += kHop) t.push_back(time);
  const double value = kF0 * std::exp2(4.0 / 1200.0);
  const std::vector<double> f0(t.size(), value);
  std::vector<double> out(t.size());
  VoicingOption option;
  InitializeVoicingOption(&option);
  RefineVoicing(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                static_cast<int>(t.size()), &option, out.data());
  int kept = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_TRUE(out[i] == 0.0 || out[i] == value) << t[i] << " " << out[i];
    kept += out[i] == value;
  }
  EXPECT_GE(kept, 0.9 * static_cast<double>(t.size()));
}

// A long loud phrase, then, after three seconds of silence, a short one
// 30 dB down: against the whole input's voiced level the quiet phrase is too
// quiet to be voiced; with a level_reach of a second it is judged against
// its own voicing and keeps the estimator's values.
TEST(Voicing, LevelReachJudgesAQuietPhraseByItsOwnLevel) {
  kalvo_test::Contour contour = kalvo_test::ConstantContour(kF0, kFs, 5.5);
  kalvo_test::Silence(&contour, kFs, 1.5, 4.5);
  kalvo_test::Silence(&contour, kFs, 5.0, 5.5);
  std::vector<double> x = kalvo_test::PulseTrain(contour, kFs, kalvo_test::DefaultFormants());
  for (size_t n = static_cast<size_t>(4.5 * kFs); n < x.size(); ++n) x[n] *= std::pow(10.0, -1.5);
  const std::vector<double> floor = kalvo_test::WhiteNoise(x.size(), 1e-6, 9);
  for (size_t n = 0; n < x.size(); ++n) x[n] += floor[n];
  std::vector<double> t, f0;
  for (double time = 0.0; time <= 5.5; time += kHop) {
    t.push_back(time);
    f0.push_back(contour[std::min(contour.size() - 1, static_cast<size_t>(time * kFs))] > 0.0 ? kF0
                                                                                            : 0.0);
  }
  for (const double reach : {0.0, 1000.0}) {
    VoicingOption option;
    InitializeVoicingOption(&option);
    option.level_reach = reach;
    std::vector<double> out(t.size());
    RefineVoicing(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                  static_cast<int>(t.size()), &option, out.data());
    int kept = 0, interior = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] < 4.55 || t[i] > 4.95) continue;
      ++interior;
      kept += out[i] == kF0;
    }
    if (reach > 0.0)
      EXPECT_EQ(kept, interior);
    else
      EXPECT_EQ(kept, 0);
  }
}

// A fricative between two vowels stays unvoiced, whether the estimator
// voiced it or left it unvoiced: high-passed noise as loud as the vowels,
// and a voiced one, whose noise lies above 4 kHz (a third difference of white
// noise, as loud as the vowels) over a periodic voice bar 20 dB down, which
// the low-passed working signals alone would call voiced.
TEST(Voicing, FricativeBetweenVowelsStaysUnvoiced) {
  for (const bool voiced_fricative : {false, true}) {
    kalvo_test::Contour contour = kalvo_test::ConstantContour(kF0, kFs, 0.8);
    kalvo_test::Silence(&contour, kFs, 0.3, 0.5);
    std::vector<double> x = kalvo_test::PulseTrain(contour, kFs, kalvo_test::DefaultFormants());
    const double level = std::sqrt(kalvo_test::Power(x) * 0.8 / 0.6);
    const std::vector<double> noise = kalvo_test::WhiteNoise(x.size() + 3, level * 0.5, 3);
    const std::vector<double> bar = kalvo_test::Sine(kF0, kFs, 0.9, 0.1 * level * std::sqrt(2.0));
    for (size_t n = 0; n < x.size(); ++n) {
      if (contour[n] != 0.0) continue;
      if (voiced_fricative)
        // The third difference of a unit white noise has power 20.
        x[n] += (noise[n + 3] - 3.0 * noise[n + 2] + 3.0 * noise[n + 1] - noise[n]) * 2.0 /
                    std::sqrt(20.0) +
                bar[n];
      else
        x[n] += noise[n + 1] - noise[n];
    }
    std::vector<double> t;
    for (double time = 0.0; time <= 0.8; time += kHop) t.push_back(time);
    VoicingOption option;
    InitializeVoicingOption(&option);
    for (double input : {0.0, kF0}) {
      std::vector<double> f0(t.size(), input);
      for (size_t i = 0; i < t.size(); ++i)
        if (t[i] < 0.3 || t[i] > 0.5) f0[i] = kF0;
      std::vector<double> out(t.size());
      RefineVoicing(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                    static_cast<int>(t.size()), &option, out.data());
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] > 0.32 && t[i] < 0.48) {
          EXPECT_EQ(out[i], 0.0) << voiced_fricative << " " << input << " " << t[i];
        }
        if ((t[i] > 0.05 && t[i] < 0.28) || (t[i] > 0.52 && t[i] < 0.75)) {
          EXPECT_EQ(out[i], kF0) << input << " " << t[i];
        }
      }
    }
  }
}

// The strength falls as white noise rises over the vowel, lies in [0, 1],
// and asking for it leaves the contour's bits alone.
TEST(Voicing, StrengthFallsWithTheSnr) {
  const Fixture &f = GetFixture();
  std::vector<double> clean(f.x.begin(), f.x.begin() + static_cast<long>(0.8 * kFs));
  VoicingOption option;
  InitializeVoicingOption(&option);
  double previous = 2.0;
  for (double snr : {40.0, 20.0, 10.0, 5.0, 0.0}) {
    std::vector<double> x = clean;
    kalvo_test::AddNoise(&x, snr, 9);
    std::vector<double> t;
    for (double time = 0.0; time <= 0.8; time += kHop) t.push_back(time);
    std::vector<double> f0(t.size(), 0.0), out(t.size()), plain(t.size()), strength(t.size());
    for (size_t i = 0; i < t.size(); ++i)
      if (InVoicedRun(t[i])) f0[i] = kF0;
    RefineVoicingWithStrength(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                              static_cast<int>(t.size()), &option, out.data(), strength.data());
    RefineVoicing(x.data(), static_cast<int>(x.size()), kFs, t.data(), f0.data(),
                  static_cast<int>(t.size()), &option, plain.data());
    EXPECT_EQ(std::memcmp(out.data(), plain.data(), out.size() * sizeof(double)), 0);
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_TRUE(strength[i] >= 0.0 && strength[i] <= 1.0) << strength[i];
      if (InVoicedRun(t[i])) {
        sum += strength[i];
        ++count;
      }
    }
    EXPECT_LT(sum / count, previous) << snr;
    previous = sum / count;
  }
}

// One frame: kept inside the vowel, dropped in the noise; a one-sample
// signal does not break the analysis either.
TEST(Voicing, OneFrame) {
  const Fixture &f = GetFixture();
  VoicingOption option;
  InitializeVoicingOption(&option);
  struct Case { double time; double expected; };
  for (const Case &c : {Case{0.55, kF0}, Case{1.0, 0.0}}) {
    double f0 = kF0, out = -1.0;
    RefineVoicing(f.x.data(), static_cast<int>(f.x.size()), kFs, &c.time, &f0, 1,
                  &option, &out);
    EXPECT_EQ(out, c.expected) << c.time;
  }
  const double one_sample = 0.1, time = 0.0;
  double f0 = kF0, out = -1.0;
  RefineVoicing(&one_sample, 1, kFs, &time, &f0, 1, &option, &out);
  EXPECT_TRUE(out == 0.0 || out == kF0);
}

// Input values at, inside and beyond the option limits (and invalid ones):
// every output is 0 or the input value, invalid ones are unvoiced, and
// added frames stay within the limits.
struct LimitCase {
  const char *name;
  double f0;
};

class VoicingLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(VoicingLimits, OutputIsZeroOrTheInputValue) {
  const Fixture &f = GetFixture();
  VoicingOption option;
  InitializeVoicingOption(&option);
  const double value = GetParam().f0;
  std::vector<double> f0(f.t.size(), 0.0);
  for (size_t i = 0; i < f.t.size(); ++i)
    if (f.t[i] > 0.45 && f.t[i] < 0.65) f0[i] = value;
  const std::vector<double> out = Refine(f0, &option);
  const bool valid = std::isfinite(value) && value > 0.0;
  for (size_t i = 0; i < f.t.size(); ++i) {
    if (f0[i] != 0.0 && valid) {
      EXPECT_TRUE(out[i] == 0.0 || out[i] == value) << f.t[i] << " " << out[i];
    } else if (out[i] != 0.0) {
      // Invalid values count as unvoiced: a frame may be voiced anew.
      EXPECT_TRUE(std::isfinite(out[i])) << f.t[i];
      EXPECT_GE(out[i], option.f0_floor * 0.8) << f.t[i];
      EXPECT_LE(out[i], option.f0_ceil * 1.2) << f.t[i];
    }
  }
}

VoicingOption Defaults() {
  VoicingOption option;
  InitializeVoicingOption(&option);
  return option;
}

INSTANTIATE_TEST_SUITE_P(
    Values, VoicingLimits,
    ::testing::Values(LimitCase{"AtFloor", Defaults().f0_floor},
                      LimitCase{"AtCeil", Defaults().f0_ceil},
                      LimitCase{"BelowFloor", 1e-3},
                      LimitCase{"AboveCeil", 1e6},
                      LimitCase{"Negative", -150.0},
                      LimitCase{"NaN", std::numeric_limits<double>::quiet_NaN()},
                      LimitCase{"Infinite", std::numeric_limits<double>::infinity()}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return info.param.name; });

// The defaults pass the option check, and a NaN in any field is refused
// with a message that names that field.
TEST(Voicing, OptionCheckNamesTheBadField) {
  VoicingOption option;
  InitializeVoicingOption(&option);
  EXPECT_EQ(GetVoicingOptionError(&option), nullptr);
  const struct {
    const char *name;
    double VoicingOption::*field;
  } fields[] = {{"f0_floor", &VoicingOption::f0_floor},
                {"f0_ceil", &VoicingOption::f0_ceil},
                {"voiced_threshold", &VoicingOption::voiced_threshold},
                {"periodicity_weight", &VoicingOption::periodicity_weight},
                {"level_range", &VoicingOption::level_range},
                {"level_weight", &VoicingOption::level_weight},
                {"switch_cost", &VoicingOption::switch_cost},
                {"min_voiced_run", &VoicingOption::min_voiced_run},
                {"min_unvoiced_run", &VoicingOption::min_unvoiced_run},
                {"max_extension", &VoicingOption::max_extension},
                {"search_range", &VoicingOption::search_range},
                {"extension_threshold", &VoicingOption::extension_threshold},
                {"window_periods", &VoicingOption::window_periods},
                {"min_window", &VoicingOption::min_window},
                {"candidate_threshold", &VoicingOption::candidate_threshold},
                {"octave_cost", &VoicingOption::octave_cost},
                {"level_reach", &VoicingOption::level_reach}};
  for (const auto &f : fields) {
    VoicingOption bad = option;
    bad.*f.field = std::numeric_limits<double>::quiet_NaN();
    const char *message = GetVoicingOptionError(&bad);
    ASSERT_NE(message, nullptr) << f.name;
    EXPECT_EQ(std::string(message).rfind(f.name, 0), 0u) << message;
  }
  option.min_voiced_run = 1000.5;  // bounds the path search's states
  EXPECT_NE(GetVoicingOptionError(&option), nullptr);
}

}  // namespace
