// Voicing refinement: the decision on a signal whose voicing is known, the
// promises on kept and added values, determinism, and the array and option
// edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
// true F0, and nothing spreads into the noise. With no extension allowed
// the gap stays open.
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

TEST(Voicing, AllUnvoicedStaysUnvoiced) {
  const std::vector<double> out = Refine(std::vector<double>(GetFixture().t.size(), 0.0));
  for (double v : out) EXPECT_EQ(v, 0.0);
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
    if (f0[i] != 0.0) {
      if (valid)
        EXPECT_TRUE(out[i] == 0.0 || out[i] == value) << f.t[i] << " " << out[i];
      else
        EXPECT_EQ(out[i], 0.0) << f.t[i];
    } else if (out[i] != 0.0) {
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
                {"min_window", &VoicingOption::min_window}};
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
