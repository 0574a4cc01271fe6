// SPDX-License-Identifier: BSD-3-Clause
// Signal utilities: rounding, bin search, interpolation, decimation, the
// Gaussian generator, the standard deviation and FFT filtering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <complex>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- rounding

struct RoundCase {
  double x;
  int expected;
};

TEST(MatlabRound, HalvesAwayFromZeroAndTruncatesOtherwise) {
  const RoundCase cases[] = {
      {2.5, 3},        {-2.5, -3},          {-0.5, -1},
      {0.5, 1},        {0.0, 0},            {-0.0, 0},
      {0.4, 0},        {-0.4, 0},           {1.4999999999999998, 1},
      {-1.4999999999999998, -1},            {7.0, 7},
      {-7.0, -7},      {1e9 + 0.5, 1000000001},
      {-1e9 - 0.5, -1000000001},            {2147483646.4, 2147483646},
  };
  for (const RoundCase &c : cases)
    EXPECT_EQ(matlab_round(c.x), c.expected) << "x = " << c.x;
}

TEST(MatlabRound, NotANumberAndOutOfRangeGiveIntMin) {
  EXPECT_EQ(matlab_round(kNaN), INT_MIN);
  EXPECT_EQ(matlab_round(1e300), INT_MIN);
  EXPECT_EQ(matlab_round(-1e300), INT_MIN);
  EXPECT_EQ(matlab_round(std::numeric_limits<double>::infinity()), INT_MIN);
}

// --------------------------------------------------- fftshift, diff, std

TEST(Fftshift, SwapsHalvesAndLeavesTheOddTailAlone) {
  const double even[] = {1, 2, 3, 4};
  double y[4];
  fftshift(even, 4, y);
  EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{3, 4, 1, 2}));

  // Odd length: the last input is not read, the last output not written.
  const double odd[] = {1, 2, 3, 4, kNaN};
  double z[5] = {0, 0, 0, 0, -99.0};
  fftshift(odd, 5, z);
  EXPECT_EQ(std::vector<double>(z, z + 5),
            (std::vector<double>{3, 4, 1, 2, -99.0}));

  double single = -99.0;
  const double one = 5.0;
  fftshift(&one, 1, &single);
  EXPECT_EQ(single, -99.0);
}

TEST(Diff, FirstDifferencesAndNothingForShortInput) {
  const double x[] = {1.0, 4.0, 9.0, 16.0, 25.0};
  double y[4];
  diff(x, 5, y);
  EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{3, 5, 7, 9}));

  double untouched = -99.0;
  diff(x, 1, &untouched);
  diff(x, 0, &untouched);
  EXPECT_EQ(untouched, -99.0);
}

TEST(MatlabStd, SampleStandardDeviation) {
  const double x[] = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(matlab_std(x, 4), std::sqrt(5.0 / 3.0));

  const double constant[] = {0.3, 0.3, 0.3, 0.3, 0.3};
  EXPECT_NEAR(matlab_std(constant, 5), 0.0, 1e-16);

  // Independent two-pass computation on a longer random vector.
  std::vector<double> r = kalvo_test::WhiteNoise(1000, 2.0, 7);
  long double mean = 0.0L;
  for (double v : r) mean += v;
  mean /= r.size();
  long double ss = 0.0L;
  for (double v : r) ss += (v - mean) * (v - mean);
  double expected = static_cast<double>(std::sqrt(ss / (r.size() - 1)));
  EXPECT_NEAR(matlab_std(r.data(), 1000), expected, 1e-12 * expected);

  EXPECT_TRUE(std::isnan(matlab_std(x, 1)));
}

// ------------------------------------------------------------------ histc

// 1-based bin k with x[k-1] <= q < x[k], clamped to [1, n-1].
int NaiveBin(const std::vector<double> &x, double q) {
  int k = static_cast<int>(std::upper_bound(x.begin(), x.end(), q) - x.begin());
  return std::min(std::max(k, 1), static_cast<int>(x.size()) - 1);
}

TEST(Histc, StatedExample) {
  const double x[] = {0, 1, 2};
  const double xi[] = {-1, 0, 0.5, 1, 2, 5};
  int index[6];
  histc(x, 3, xi, 6, index);
  EXPECT_EQ(std::vector<int>(index, index + 6),
            (std::vector<int>{1, 1, 1, 2, 2, 2}));
}

TEST(Histc, MatchesBinarySearchOnRandomGrids) {
  kalvo_test::TestRng rng(11);
  const int lengths[] = {2, 3, 5, 17, 100};
  for (int n : lengths) {
    std::vector<double> x(n);
    double acc = -3.0;
    for (double &v : x) v = (acc += 0.1 + rng.Uniform());
    // Queries: below, at every reference point, between, repeated, above.
    std::vector<double> xi;
    xi.push_back(x[0] - 2.0);
    xi.push_back(x[0] - 2.0);
    for (int i = 0; i < n; ++i) {
      xi.push_back(x[i]);
      xi.push_back(x[i]);
      if (i + 1 < n) xi.push_back(x[i] + (x[i + 1] - x[i]) * rng.Uniform());
    }
    xi.push_back(x[n - 1] + 5.0);
    std::vector<int> index(xi.size(), -1);
    histc(x.data(), n, xi.data(), static_cast<int>(xi.size()), index.data());
    for (size_t j = 0; j < xi.size(); ++j)
      EXPECT_EQ(index[j], NaiveBin(x, xi[j])) << "n " << n << " query " << j;
  }
}

// ----------------------------------------------------------------- interp1

TEST(Interp1, StatedExampleExtrapolatesLinearly) {
  const double x[] = {0, 1, 2};
  const double y[] = {0, 10, 20};
  const double xi[] = {-1, 0.5, 3};
  double yi[3];
  interp1(x, y, 3, xi, 3, yi);
  EXPECT_DOUBLE_EQ(yi[0], -10.0);
  EXPECT_DOUBLE_EQ(yi[1], 5.0);
  EXPECT_DOUBLE_EQ(yi[2], 30.0);
}

TEST(Interp1, MatchesNaivePiecewiseLinearOnRandomData) {
  kalvo_test::TestRng rng(5);
  std::vector<double> x(40), y(40);
  double acc = 0.0;
  for (int i = 0; i < 40; ++i) {
    x[i] = (acc += 0.05 + rng.Uniform());
    y[i] = rng.Normal();
  }
  std::vector<double> xi;
  for (double q = x[0] - 1.0; q < x.back() + 1.0; q += 0.037) xi.push_back(q);
  for (double v : x) xi.push_back(v);
  std::sort(xi.begin(), xi.end());
  std::vector<double> yi(xi.size());
  interp1(x.data(), y.data(), 40, xi.data(), static_cast<int>(xi.size()),
          yi.data());
  for (size_t j = 0; j < xi.size(); ++j) {
    int k = NaiveBin(x, xi[j]);
    double slope = (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
    double expected = y[k - 1] + slope * (xi[j] - x[k - 1]);
    EXPECT_NEAR(yi[j], expected, 1e-11) << "query " << xi[j];
  }
  // Reference points are reproduced.
  for (size_t j = 0; j < xi.size(); ++j) {
    auto it = std::find(x.begin(), x.end(), xi[j]);
    if (it != x.end()) {
      EXPECT_NEAR(yi[j], y[it - x.begin()], 1e-12);
    }
  }
}

// ---------------------------------------------------------------- interp1Q

TEST(Interp1Q, StatedExampleAndEdges) {
  const double y[] = {0, 10, 20};
  const double xi[] = {1.5, 2.0, 2.5, -0.5, 0.0, 0.25};
  double yi[6];
  interp1Q(0.0, 1.0, y, 3, xi, 6, yi);
  const double expected[] = {15.0, 20.0, 20.0, -5.0, 0.0, 2.5};
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(yi[j], expected[j]) << j;
}

TEST(Interp1Q, AgreesWithInterp1InsideTheGrid) {
  // A uniform grid with a non-trivial origin and step; interp1Q needs no
  // ascending order of queries.
  const double x0 = -3.25;
  const double step = 0.125;
  const int n = 64;
  std::vector<double> grid(n), y(n);
  kalvo_test::TestRng rng(3);
  for (int i = 0; i < n; ++i) {
    grid[i] = x0 + i * step;
    y[i] = rng.Normal();
  }
  std::vector<double> xi;
  for (int j = 0; j < 300; ++j)
    xi.push_back(x0 + (n - 1) * step * rng.Uniform());
  std::vector<double> uniform(xi.size());
  interp1Q(x0, step, y.data(), n, xi.data(), static_cast<int>(xi.size()),
           uniform.data());
  std::vector<double> sorted = xi;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> general(xi.size());
  interp1(grid.data(), y.data(), n, sorted.data(),
          static_cast<int>(sorted.size()), general.data());
  for (size_t j = 0; j < xi.size(); ++j) {
    size_t s = std::lower_bound(sorted.begin(), sorted.end(), xi[j]) -
               sorted.begin();
    EXPECT_NEAR(uniform[j], general[s], 1e-12) << "query " << xi[j];
  }
}

// ---------------------------------------------------------------- decimate

struct DecimateCountCase {
  int x_length;
  int r;
};

class DecimateCount : public ::testing::TestWithParam<DecimateCountCase> {};

TEST_P(DecimateCount, WritesExactlyTheStatedNumberOfOutputs) {
  const DecimateCountCase c = GetParam();
  std::vector<double> x = kalvo_test::WhiteNoise(c.x_length, 0.3, 1);
  std::vector<double> y(c.x_length + 64, kNaN);
  decimate(x.data(), c.x_length, c.r, y.data());
  const int expected = (c.x_length - 1) / c.r + 8 / c.r + 1;
  for (int k = 0; k < expected; ++k)
    EXPECT_TRUE(std::isfinite(y[k])) << "output " << k << " not written";
  for (size_t k = expected; k < y.size(); ++k)
    EXPECT_TRUE(std::isnan(y[k])) << "output " << k << " written";
}

std::vector<DecimateCountCase> DecimateCountCases() {
  std::vector<DecimateCountCase> cases;
  const int lengths[] = {10, 11, 12, 13, 24, 25, 100, 101, 257, 1000};
  for (int n : lengths)
    for (int r = 2; r <= 12; ++r) cases.push_back({n, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LengthsAndRatios, DecimateCount,
                         ::testing::ValuesIn(DecimateCountCases()));

TEST(Decimate, StatedCounts) {
  std::vector<double> x(100, 0.5);
  std::vector<double> y(200, kNaN);
  decimate(x.data(), 100, 4, y.data());
  EXPECT_TRUE(std::isfinite(y[26]));
  EXPECT_TRUE(std::isnan(y[27]));
  std::fill(y.begin(), y.end(), kNaN);
  decimate(x.data(), 100, 12, y.data());
  EXPECT_TRUE(std::isfinite(y[8]));
  EXPECT_TRUE(std::isnan(y[9]));
}

// The blocked backward pass against the plain forward-backward filter over
// the whole reflected signal (one array, one pass each way), at lengths
// around the blocks of 65536 extended samples and over several blocks.
TEST(Decimate, BlocksGiveThePlainFilterBits) {
  // Feedback c1..c3 and feed-forward b0, b1 of the ratios 2 and 6.
  const struct {
    int r;
    double c1, c2, c3, b0, b1;
  } filters[] = {{2, 0.041156734567757189, -0.42599112459189636, 0.041037215479961225,
                  0.16797464681802227, 0.50392394045406674},
                 {6, 1.9715352749512141, -1.4686795689225347, 0.3893908434965701,
                  0.013469181309343825, 0.040407543928031475}};
  for (const auto &f : filters) {
    for (int n : {65536 - 19, 65536 - 18, 65536 - 17, 2 * 65536 - 18, 3 * 65536 + 5}) {
      const std::vector<double> x = kalvo_test::WhiteNoise(n, 0.3, n);
      std::vector<double> e(n + 18);
      for (int i = 0; i < n + 18; ++i)
        e[i] = i < 9 ? 2.0 * x[0] - x[9 - i]
                     : i < n + 9 ? x[i - 9] : 2.0 * x[n - 1] - x[n - 2 - (i - n - 9)];
      auto pass = [&](std::vector<double> *v, bool backward) {
        double w1 = 0.0, w2 = 0.0, w3 = 0.0;
        for (int t = 0; t < n + 18; ++t) {
          double &value = (*v)[backward ? n + 17 - t : t];
          const double w = ((value + f.c1 * w1) + f.c2 * w2) + f.c3 * w3;
          value = ((f.b0 * w + f.b1 * w1) + f.b1 * w2) + f.b0 * w3;
          w3 = w2;
          w2 = w1;
          w1 = w;
        }
      };
      pass(&e, false);
      pass(&e, true);
      const int count = (n - 1) / f.r + 8 / f.r + 1;
      std::vector<double> y(count + 4, kNaN);
      decimate(x.data(), n, f.r, y.data());
      for (int k = 0; k < count; ++k)
        ASSERT_EQ(std::memcmp(&y[k], &e[9 + (n - 1) % f.r + k * f.r], sizeof(double)), 0)
            << "r " << f.r << ", length " << n << ", output " << k;
    }
  }
}

class DecimateRatio : public ::testing::TestWithParam<int> {};

// Away from the ends (where the zero-state start of each pass leaves a
// transient), a constant passes with unit gain and a ramp passes unchanged
// and undelayed: the forward-backward filter has zero phase. The samples kept
// are those at positions (x_length - 1) mod r + k r.
TEST_P(DecimateRatio, UnitDcGainAndZeroPhaseOnARamp) {
  const int r = GetParam();
  const int n = 2000;
  const int margin = 400;
  const int first = (n - 1) % r;
  const int real_outputs = (n - 1) / r + 1;

  std::vector<double> constant(n, 0.7), ramp(n);
  for (int i = 0; i < n; ++i) ramp[i] = 0.25 + 0.001 * i;
  std::vector<double> y(n, 0.0), z(n, 0.0);
  decimate(constant.data(), n, r, y.data());
  decimate(ramp.data(), n, r, z.data());
  for (int k = 0; k < real_outputs; ++k) {
    int position = first + k * r;
    if (position < margin || position >= n - margin) continue;
    EXPECT_NEAR(y[k], 0.7, 1e-9) << "position " << position;
    EXPECT_NEAR(z[k], ramp[position], 1e-9) << "position " << position;
  }
}

// The decimation filter is a third-order Chebyshev type I low-pass with
// 0.05 dB passband ripple and its band edge at 0.8 times the new Nyquist
// frequency (0.4 / r cycles per sample), made digital by the bilinear
// transform. Its magnitude response, squared by the forward-backward pass:
// 1 / (1 + eps^2 T3(w)^2), T3(w) = 4 w^3 - 3 w, w = tan(pi f) / tan(pi edge).
double ZeroPhaseChebyshevGain(double f, int r) {
  const double eps2 = std::pow(10.0, 0.05 / 10.0) - 1.0;
  const double w = std::tan(KALVO_PI * f) / std::tan(KALVO_PI * 0.4 / r);
  const double t3 = 4.0 * w * w * w - 3.0 * w;
  return 1.0 / (1.0 + eps2 * t3 * t3);
}

// The same filter designed from the prototype: the three analog poles of the
// ripple, each mapped through s = (1 - 1/z) / (K (1 + 1/z)), K = tan(pi
// edge), with unit gain at DC. Coefficients of 1, 1/z, 1/z^2, 1/z^3.
void DesignDecimationFilter(int r, long double numerator[4],
                            long double denominator[4]) {
  typedef std::complex<long double> C;
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double eps = std::sqrt(std::pow(10.0L, 0.05L / 10.0L) - 1.0L);
  const long double a = std::asinh(1.0L / eps) / 3.0L;
  const long double k = std::tan(pi * 0.4L / r);
  C den[4] = {1.0L, 0.0L, 0.0L, 0.0L};
  C dc_gain = 1.0L;
  for (int m = 1; m <= 3; ++m) {
    const long double theta = pi * (2 * m - 1) / 6.0L;
    const C pole(-std::sinh(a) * std::sin(theta),
                 std::cosh(a) * std::cos(theta));
    // Multiply by (1 / k - pole) + (-1 / k - pole) / z.
    const C c0 = 1.0L / k - pole, c1 = -1.0L / k - pole;
    for (int j = 3; j >= 0; --j)
      den[j] = den[j] * c0 + (j > 0 ? den[j - 1] * c1 : C(0.0L));
    dc_gain *= -pole;
  }
  const long double binomial[4] = {1.0L, 3.0L, 3.0L, 1.0L};
  for (int j = 0; j < 4; ++j) {
    numerator[j] = (dc_gain / den[0]).real() * binomial[j];
    denominator[j] = (den[j] / den[0]).real();
  }
}

// In steady state (away from the ends) the output at each kept position p is
// the input cosine at p scaled by the gain above: zero phase, and a response
// that is flat within the ripple up to the band edge and falls off beyond
// the new Nyquist frequency (aliased components are attenuated, not kept).
TEST_P(DecimateRatio, ZeroPhaseResponseIsTheChebyshevDesign) {
  const int r = GetParam();
  const int n = 6000;
  const int margin = 1500;
  const int first = (n - 1) % r;
  const double nyquist = 0.5 / r;  // cycles per input sample
  const double fractions[] = {0.1, 0.4, 0.5, 0.8, 1.0, 1.5, 2.0, 3.0};
  for (double fraction : fractions) {
    const double f = fraction * nyquist;
    if (f >= 0.45) continue;
    const double gain = ZeroPhaseChebyshevGain(f, r);
    if (fraction <= 0.8) {
      EXPECT_GE(gain, 0.98855) << "r " << r;
      EXPECT_LE(gain, 1.0) << "r " << r;
    }
    if (fraction >= 2.0) {
      EXPECT_LT(gain, 0.025) << "r " << r;
    }
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 0.8 * std::cos(2.0 * KALVO_PI * f * i + 0.3);
    std::vector<double> y(n, 0.0);
    decimate(x.data(), n, r, y.data());
    double worst = 0.0;
    for (int k = 0, p = first; p < n; ++k, p += r) {
      if (p < margin || p >= n - margin) continue;
      worst = std::max(worst, std::fabs(y[k] - gain * x[p]));
    }
    EXPECT_LT(worst, 1e-9) << "r " << r << ", " << fraction
                           << " x the new Nyquist frequency";
  }
}

// Independent realisation of the designed filter in direct form I,
// zero-phase by a forward and a backward pass over the signal extended by 9
// point-reflected samples at each end.
std::vector<double> NaiveDecimate(const std::vector<double> &x, int r) {
  long double num[4], den[4];
  DesignDecimationFilter(r, num, den);
  const int n = static_cast<int>(x.size());
  std::vector<long double> e;
  for (int i = 9; i >= 1; --i) e.push_back(2.0L * x[0] - x[i]);
  for (double v : x) e.push_back(v);
  for (int i = 1; i <= 9; ++i) e.push_back(2.0L * x[n - 1] - x[n - 1 - i]);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<long double> out(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
      long double acc = 0.0L;
      for (size_t j = 0; j < 4 && j <= i; ++j) acc += num[j] * e[i - j];
      for (size_t j = 1; j <= 3 && j <= i; ++j) acc -= den[j] * out[i - j];
      out[i] = acc;
    }
    e.assign(out.rbegin(), out.rend());
  }
  std::vector<double> y;
  for (int p = (n - 1) % r; p <= n + 7; p += r)
    y.push_back(static_cast<double>(e[9 + p]));
  return y;
}

TEST_P(DecimateRatio, MatchesADirectFormOneRealisation) {
  const int r = GetParam();
  // The longer ones put the extended signal's end exactly on, just past and
  // well past the library's internal block boundaries.
  const int lengths[] = {10, 37, 300, 65518, 65519, 131077};
  for (int n : lengths) {
    std::vector<double> x = kalvo_test::WhiteNoise(n, 0.5, 40 + n);
    std::vector<double> expected = NaiveDecimate(x, r);
    std::vector<double> y(expected.size() + 8, kNaN);
    decimate(x.data(), n, r, y.data());
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_NEAR(y[k], expected[k], 1e-10) << "n " << n << " output " << k;
    EXPECT_TRUE(std::isnan(y[expected.size()])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(AllRatios, DecimateRatio, ::testing::Range(2, 13));

TEST(Decimate, RatiosWithoutAFilterGiveZeros) {
  const int n = 50;
  std::vector<double> x(n, 0.9);
  const int ratios[] = {1, 13, 20};
  for (int r : ratios) {
    const int count = (n - 1) / r + 8 / r + 1;
    std::vector<double> y(n + 16, kNaN);
    decimate(x.data(), n, r, y.data());
    for (int k = 0; k < count; ++k) EXPECT_EQ(y[k], 0.0) << "r " << r;
    EXPECT_TRUE(std::isnan(y[count])) << "r " << r;
  }
}

// ------------------------------------------------------------------- randn

// The published xorshift128 recurrence, kept apart from the library's code.
struct ReferenceXorshift {
  uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;
  double Next() {
    uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) {
      uint32_t t = x ^ (x << 11);
      x = y;
      y = z;
      z = w;
      w = (w ^ (w >> 19)) ^ (t ^ (t >> 8));
      sum += w >> 4;
    }
    return std::ldexp(static_cast<double>(sum), -28) - 6.0;
  }
};

std::vector<double> Draw(int count) {
  std::vector<double> v(count);
  for (double &d : v) d = randn();
  return v;
}

TEST(Randn, ReseedRestartsTheStatedSequence) {
  randn_reseed();
  std::vector<double> first = Draw(2000);
  randn_reseed();
  std::vector<double> second = Draw(2000);
  EXPECT_EQ(first, second);

  ReferenceXorshift reference;
  for (size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i], reference.Next()) << "draw " << i;

  // The first value after a reseed does not depend on earlier draws.
  Draw(17);
  randn_reseed();
  EXPECT_EQ(randn(), first[0]);
}

TEST(Randn, RangeMeanAndVariance) {
  randn_reseed();
  const int n = 200000;
  double sum = 0.0, squares = 0.0;
  for (int i = 0; i < n; ++i) {
    double v = randn();
    ASSERT_GE(v, -6.0);
    ASSERT_LT(v, 6.0);
    sum += v;
    squares += v * v;
  }
  double mean = sum / n;
  double variance = squares / n - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(variance, 1.0, 0.02);
}

TEST(Randn, EachThreadHasItsOwnSequence) {
  const int count = 5000;
  randn_reseed();
  std::vector<double> expected = Draw(count);

  // The main thread stops half way; other threads must not disturb it.
  randn_reseed();
  std::vector<double> main_first_half = Draw(count / 2);

  std::atomic<bool> stop{false};
  std::atomic<bool> noise_started{false};
  std::thread noisy([&] {
    // Draws without a reseed, concurrently with the checked threads.
    while (!stop.load()) {
      randn();
      noise_started.store(true);
    }
  });
  while (!noise_started.load()) std::this_thread::yield();

  std::vector<double> reseeded_a, reseeded_b, fresh;
  std::thread a([&] {
    Draw(123);
    randn_reseed();
    reseeded_a = Draw(count);
  });
  std::thread b([&] {
    randn_reseed();
    reseeded_b = Draw(count);
  });
  std::thread c([&] { fresh = Draw(count); });  // starts from the seed
  a.join();
  b.join();
  c.join();
  stop.store(true);
  noisy.join();

  EXPECT_EQ(reseeded_a, expected);
  EXPECT_EQ(reseeded_b, expected);
  EXPECT_EQ(fresh, expected);

  std::vector<double> main_second_half = Draw(count - count / 2);
  main_first_half.insert(main_first_half.end(), main_second_half.begin(),
                         main_second_half.end());
  EXPECT_EQ(main_first_half, expected);
}

// ------------------------------------------------------------ fast_fftfilt

struct FilterCase {
  int fft_size;
  int x_length;
  int h_length;
};

class FastFftFilt : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    fft_size_ = GetParam().fft_size;
    InitializeForwardRealFFT(fft_size_, &forward_);
    InitializeInverseRealFFT(fft_size_, &inverse_);
  }
  void TearDown() override {
    DestroyForwardRealFFT(&forward_);
    DestroyInverseRealFFT(&inverse_);
  }
  int fft_size_ = 0;
  ForwardRealFFT forward_;
  InverseRealFFT inverse_;
};

TEST_P(FastFftFilt, UnitImpulseScalesByTheFftSize) {
  const FilterCase c = GetParam();
  std::vector<double> x = kalvo_test::WhiteNoise(c.x_length, 1.0, 21);
  const double h = 1.0;
  std::vector<double> y(c.fft_size, kNaN);
  fast_fftfilt(x.data(), c.x_length, &h, 1, c.fft_size, &forward_, &inverse_,
               y.data());
  for (int i = 0; i < c.fft_size; ++i) {
    double expected = i < c.x_length ? x[i] / c.fft_size : 0.0;
    EXPECT_NEAR(y[i], expected, 1e-14) << "sample " << i;
  }
}

TEST_P(FastFftFilt, MatchesNaiveCircularConvolution) {
  const FilterCase c = GetParam();
  const int n = c.fft_size;
  std::vector<double> x = kalvo_test::WhiteNoise(c.x_length, 1.0, 31);
  std::vector<double> h = kalvo_test::WhiteNoise(c.h_length, 1.0, 32);
  std::vector<double> y(n, kNaN);
  fast_fftfilt(x.data(), c.x_length, h.data(), c.h_length, n, &forward_,
               &inverse_, y.data());
  for (int i = 0; i < n; ++i) {
    double expected = 0.0;
    for (int k = 0; k < c.x_length; ++k) {
      int j = ((i - k) % n + n) % n;
      if (j < c.h_length) expected += x[k] * h[j];
    }
    expected /= n;
    EXPECT_NEAR(y[i], expected, 1e-13) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FastFftFilt,
    ::testing::Values(FilterCase{8, 8, 8}, FilterCase{8, 3, 5},
                      FilterCase{64, 40, 30}, FilterCase{64, 64, 1},
                      FilterCase{1024, 700, 500}, FilterCase{1024, 1, 1024}));

}  // namespace
